import { useQuery } from "@tanstack/react-query";
import { AlertTriangle } from "lucide-react";
import { Link } from "react-router";

import { Badge } from "../../components/ui/Badge";
import { Skeleton } from "../../components/ui/Feedback";
import { api, type HealthError } from "../../lib/api";
import { confineControls } from "../../lib/bidi";
import { errorKindLabels } from "../../lib/labels";
import { queryKeys } from "../../lib/queries";

export type RunFailureListProps = { runId: string; serverNames: ReadonlyMap<string, string> };

// A failed count beside fewer stored failures: the rest were never stored, or went with their
// servers. This session may still know why they could not be stored.
export function missingFailuresText(failed: number, listed: number, storageError?: string): string | undefined {
  const missing = failed - listed;
  if (missing <= 0) return undefined;
  const checks = missing === 1 ? "1 failed check" : `${missing} failed checks`;
  const why = storageError ?? "They could not be stored, or their servers have been removed since.";
  return `No details are stored for ${checks}. ${why}`;
}

export function RunFailureList({ runId, serverNames }: RunFailureListProps) {
  const detail = useQuery({ queryKey: queryKeys.run(runId), queryFn: () => api.getHealthRun(runId) });
  if (!detail.data) return <Skeleton className="h-4 w-64" />;
  const { run, errors } = detail.data;
  const missing = missingFailuresText(run.failed, errors.length, run.storageError);
  if (errors.length === 0 && missing === undefined) return <p className="text-fg-muted">No failures in this run.</p>;
  return (
    <div className="flex flex-col gap-2">
      {errors.length > 0 && <FailureLines errors={errors} serverNames={serverNames} />}
      {missing !== undefined && (
        <p className="flex items-baseline gap-2 text-fg-secondary">
          <AlertTriangle className="size-3.5 shrink-0 translate-y-0.5 text-status-warning" aria-hidden />
          <span className="cvn-selectable min-w-0 [overflow-wrap:anywhere]">{confineControls(missing)}</span>
        </p>
      )}
    </div>
  );
}

function FailureLines({ errors, serverNames }: { errors: HealthError[]; serverNames: ReadonlyMap<string, string> }) {
  return (
    <ul className="flex flex-col gap-1.5">
      {errors.map((error) => (
        <li key={error.id} className="flex items-baseline gap-2">
          <Badge tone="status-serious">{errorKindLabels[error.kind] ?? error.kind}</Badge>
          <Link
            to={`/servers/${encodeURIComponent(error.serverId)}`}
            className="shrink-0 font-medium text-accent hover:underline"
          >
            <bdi>{serverNames.get(error.serverId) ?? "server"}</bdi>
          </Link>
          <span className="cvn-selectable min-w-0 text-fg-secondary [overflow-wrap:anywhere]">
            {confineControls(error.detail)}
          </span>
        </li>
      ))}
    </ul>
  );
}
