import { CopyButton } from "../../components/CopyButton";
import { DetailRow } from "../../components/States";
import { DizozStateBadge } from "../../components/servers/DizozStateBadge";
import { CompanyBadge, RelativeTime } from "../../components/StatusPieces";
import { Card, CardContent, CardHeader, CardTitle } from "../../components/ui/Card";
import type { ServerListItem } from "../../lib/api";
import { formatPhpVersion } from "../../lib/format";

const text = (value: unknown): string | null =>
  value === null || value === undefined || value === "" ? null : String(value);

// Null leaves the row's own dash.
function address(value: string | null) {
  return value ? (
    <span className="font-mono text-xs">
      <CopyButton value={value} />
    </span>
  ) : null;
}

export function DizozTab({ server }: { server: ServerListItem }) {
  const organization = text(server.organizationName) ?? text(server.organizationSlug);
  const placement = [server.provider, server.region].filter((part) => part).join(" · ");
  const sites = server.sites.map((site) => site.name).join(", ");
  const lastSynced = text(server.lastSyncedAt);
  return (
    <Card>
      <CardHeader>
        <div className="flex items-center justify-between gap-2">
          <CardTitle>Dizoz metadata</CardTitle>
          <DizozStateBadge server={server} />
        </div>
      </CardHeader>
      <CardContent>
        <DetailRow label="Company" value={<CompanyBadge name={server.accountName} color={server.accountColor} />} />
        <DetailRow label="Organization" value={organization} />
        <DetailRow label="Dizoz server ID" value={text(server.dizozServerId)} mono />
        <DetailRow label="Type" value={text(server.serverType)} />
        <DetailRow label="Public IP" value={address(server.ipAddress)} />
        <DetailRow label="Private IP" value={address(server.privateIpAddress)} />
        <DetailRow label="Provider / region" value={placement} />
        <DetailRow label="Size" value={text(server.size)} />
        <DetailRow label="Ubuntu" value={text(server.ubuntuVersion)} />
        <DetailRow label="PHP" value={server.phpVersion ? formatPhpVersion(String(server.phpVersion)) : null} />
        <DetailRow label="Database" value={text(server.databaseType)} />
        <DetailRow label="SSH port (Dizoz)" value={text(server.sshPort)} />
        <DetailRow label="Last synced" value={lastSynced && <RelativeTime value={lastSynced} />} />
        <DetailRow label="Sites" value={sites} />
        <p className="mt-3 text-xs text-fg-muted">
          Dizoz’s “ready” state reflects provisioning only. It is never used as proof of live health.
        </p>
      </CardContent>
    </Card>
  );
}
