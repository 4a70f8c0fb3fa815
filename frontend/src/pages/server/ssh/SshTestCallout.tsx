import { CheckCircle2, ShieldAlert, XCircle } from "lucide-react";

import { Button } from "../../../components/ui/Button";
import { Callout } from "../../../components/ui/Feedback";
import type { SshTestResult } from "../../../lib/api";
import { formatDurationMs } from "../../../lib/format";

export function SshTestCallout({ result, onReviewKey }: { result: SshTestResult; onReviewKey: () => void }) {
  if (result.ok) {
    const effective = result.effective;
    return (
      <Callout
        tone="status-good"
        icon={<CheckCircle2 className="size-4" aria-hidden />}
        title={`Connected in ${formatDurationMs(result.latencyMs)}`}
      >
        {effective && (
          <span className="font-mono text-xs">
            {`${effective.user ?? "?"}@${effective.hostname ?? "?"}:${effective.port ?? 22}`}
            {effective.proxyJump ? ` via ${effective.proxyJump}` : ""}
          </span>
        )}
      </Callout>
    );
  }
  const mismatch = result.state === "host_key_mismatch";
  return (
    <Callout
      tone={mismatch ? "status-critical" : "status-serious"}
      icon={mismatch ? <ShieldAlert className="size-4" aria-hidden /> : <XCircle className="size-4" aria-hidden />}
      title={result.message}
      action={
        result.state === "host_key_unknown" && (
          <Button size="sm" onClick={onReviewKey}>
            Review key
          </Button>
        )
      }
    >
      {result.hint && <p>{result.hint}</p>}
      {result.detail && (
        <p className="cvn-selectable mt-1 font-mono text-[11px] wrap-break-word">ssh: {result.detail}</p>
      )}
    </Callout>
  );
}
