import { AlertTriangle, CheckCircle2, Info } from "lucide-react";

import { DetailRow } from "../../../components/States";
import { RelativeTime } from "../../../components/StatusPieces";
import { Card, CardContent, CardHeader, CardTitle } from "../../../components/ui/Card";
import { Callout } from "../../../components/ui/Feedback";
import type { SshConfig } from "../../../lib/api";
import { formatDurationMs } from "../../../lib/format";
import { isHostKeyRevoked } from "../../../lib/labels";

function HostKeyState({ state, revoked }: { state: string | undefined; revoked: boolean }) {
  if (state === "trusted") {
    return (
      <span className="inline-flex items-center gap-1">
        <CheckCircle2 className="size-3.5 text-status-good" aria-hidden />
        Verified by known_hosts
      </span>
    );
  }
  if (state === "mismatch") {
    return (
      <span className="inline-flex items-center gap-1 font-bold">
        <AlertTriangle className="size-3.5 text-status-critical" aria-hidden />
        {revoked ? "REVOKED" : "MISMATCH"}
      </span>
    );
  }
  return <>{state === "untrusted" ? "Not trusted yet" : "Not verified yet"}</>;
}

export function SshStatusCard({ ssh }: { ssh: SshConfig | null }) {
  return (
    <div className="flex flex-col gap-3">
      <Card>
        <CardHeader>
          <CardTitle>Status</CardTitle>
        </CardHeader>
        <CardContent>
          <DetailRow label="Last test" value={<RelativeTime value={ssh?.lastTestAt} />} />
          <DetailRow label="Latency" value={formatDurationMs(ssh?.lastTestLatencyMs)} />
          <DetailRow
            label="Host key"
            value={<HostKeyState state={ssh?.hostKeyState} revoked={isHostKeyRevoked(ssh)} />}
          />
          {ssh?.lastTestError && <DetailRow label="Last error" value={ssh.lastTestError} />}
        </CardContent>
      </Card>
      <Callout
        tone="status-unknown"
        icon={<Info className="size-4" aria-hidden />}
        title="A Dizoz token does not grant SSH access"
      >
        Your SSH public key must already be authorized on the server (Dizoz → Server → SSH Keys). Checks run as a
        non-root user with strict host-key checking, batch mode (no password prompts) and a fixed read-only script.
      </Callout>
    </div>
  );
}
