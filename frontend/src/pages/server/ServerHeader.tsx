import { ArrowLeft } from "lucide-react";
import { Link } from "react-router";

import { CopyButton } from "../../components/CopyButton";
import { PageHeader } from "../../components/PageHeader";
import { CompanyBadge, ConnectivityBadge, RelativeTime, StaleBadge, StatusBadge } from "../../components/StatusPieces";
import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import { Tooltip } from "../../components/ui/Tooltip";
import { useOpenSsh, useStartCheck } from "../../lib/actions";
import { api, type ServerDetail } from "../../lib/api";
import { healthReason } from "../../lib/format";
import { useChecking } from "./useChecking";

export function ServerHeader({ detail }: { detail: ServerDetail }) {
  const server = detail.item;
  const health = server.health;
  const checking = useChecking(server.id);
  const openSsh = useOpenSsh();
  const startCheck = useStartCheck();
  const hasSsh = server.ssh !== null;
  const address = server.ipAddress ?? server.privateIpAddress;
  const dizozUrl = detail.dizozUrl;

  return (
    <PageHeader
      leading={
        <Tooltip content="All servers">
          <Link to="/servers" aria-label="All servers" className="rounded-md p-1 text-fg-secondary hover:bg-surface-3">
            <ArrowLeft className="size-4" aria-hidden />
          </Link>
        </Tooltip>
      }
      title={<bdi className="cvn-selectable">{server.name}</bdi>}
      accessory={
        <>
          {health.neverChecked ? (
            <Badge>Never checked</Badge>
          ) : (
            <StatusBadge status={health.status} reason={healthReason(health)} />
          )}
          {health.stale && <StaleBadge lastSuccessAt={health.lastSuccessAt} />}
        </>
      }
      description={
        <span className="inline-flex items-center gap-2">
          <CompanyBadge name={server.accountName} color={server.accountColor} />
          {address ? (
            <span className="font-mono">
              <CopyButton value={address} />
            </span>
          ) : (
            <span>no IP</span>
          )}
          <ConnectivityBadge
            state={server.ssh?.connectivityState ?? "not_configured"}
            lastError={server.ssh?.lastTestError}
          />
          <span>
            Checked <RelativeTime value={health.lastCheckedAt} />
          </span>
        </span>
      }
      actions={
        <>
          <Tooltip content="Open an interactive SSH session in your terminal app (Settings → Terminal).">
            <Button disabled={!hasSsh} loading={openSsh.isPending} onClick={() => openSsh.mutate([server.id])}>
              SSH
            </Button>
          </Tooltip>
          {dizozUrl && (
            <Tooltip content={`Opens Dizoz in your browser. Look for server ID ${String(server.dizozServerId ?? "")}.`}>
              <Button onClick={() => void api.openDizozLink(dizozUrl).catch(() => undefined)}>Dizoz</Button>
            </Tooltip>
          )}
          <Button
            variant="primary"
            disabled={!hasSsh || checking}
            loading={startCheck.isPending || checking}
            onClick={() => startCheck.mutate(() => api.checkServerHealth(server.id))}
          >
            {checking ? "Checking…" : "Check now"}
          </Button>
        </>
      }
    />
  );
}
