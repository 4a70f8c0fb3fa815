import { useQuery } from "@tanstack/react-query";
import { Link } from "react-router";

import { Badge } from "../../components/ui/Badge";
import { Skeleton } from "../../components/ui/Feedback";
import { api } from "../../lib/api";
import { confineControls } from "../../lib/bidi";
import { errorKindLabels } from "../../lib/labels";
import { queryKeys } from "../../lib/queries";

export type RunFailureListProps = { runId: string; serverNames: ReadonlyMap<string, string> };

export function RunFailureList({ runId, serverNames }: RunFailureListProps) {
  const detail = useQuery({ queryKey: queryKeys.run(runId), queryFn: () => api.getHealthRun(runId) });
  if (!detail.data) return <Skeleton className="h-4 w-64" />;
  const errors = detail.data.errors;
  if (errors.length === 0) return <p className="text-fg-muted">No failures in this run.</p>;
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
