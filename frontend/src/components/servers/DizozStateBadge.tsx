import type { ServerListItem } from "../../lib/api";
import { Badge } from "../ui/Badge";
import { Tooltip } from "../ui/Tooltip";

// The Dizoz lifecycle only; never a health signal.
export function DizozStateBadge({ server, hideReady = false }: { server: ServerListItem; hideReady?: boolean }) {
  if (server.dizozState === "missing") {
    return (
      <Tooltip content="No longer returned by Dizoz. History is kept until you archive or delete it.">
        <Badge tone="status-warning">Missing</Badge>
      </Tooltip>
    );
  }
  if (server.dizozState === "archived") return <Badge>Archived</Badge>;
  if (server.revoked) return <Badge tone="status-serious">Revoked</Badge>;
  if (!server.isReady) {
    return (
      <Tooltip content="Dizoz is still provisioning this server.">
        <Badge>Provisioning</Badge>
      </Tooltip>
    );
  }
  if (hideReady) return null;
  return (
    <Tooltip content="Dizoz provisioning state only — not a live health signal.">
      <span className="text-[11px] text-fg-muted">Ready</span>
    </Tooltip>
  );
}
