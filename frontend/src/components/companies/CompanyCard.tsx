import { useMutation } from "@tanstack/react-query";
import { Activity, KeyRound, MoreHorizontal, Pencil, Plug, RefreshCw, Trash2, Unplug } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useNavigate } from "react-router";

import { toast } from "../../lib/toasts";
import { useRefreshAll, useStartCheck, useSyncAccount } from "../../lib/actions";
import { api, errorMessage, type DizozAccount, type ServerListItem } from "../../lib/api";
import { confineControls } from "../../lib/bidi";
import { ClampedMessage } from "../OutsideText";
import { hasSsh } from "../servers/serverTableModel";
import { RelativeTime } from "../StatusPieces";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { Card } from "../ui/Card";
import { cn } from "../ui/cn";
import { Callout } from "../ui/Feedback";
import { Menu, MenuItem, MenuSeparator } from "../ui/Menu";
import { Tooltip } from "../ui/Tooltip";
import { companyHealthBar, companyInitials, companyStatusMeta, type Severity, type SyncOutcome } from "./companyModel";
import { EditCompanyDialog } from "./EditCompanyDialog";
import { RemoveCompanyDialog } from "./RemoveCompanyDialog";
import { ReplaceTokenDialog } from "./ReplaceTokenDialog";

type Open = "edit" | "token" | "remove" | null;

function Tile({ value, label }: { value: number; label: ReactNode }) {
  return (
    <div className="rounded-lg bg-surface-2 p-2">
      <div className="text-lg font-semibold tabular-nums">{value}</div>
      <div className="text-[11px] text-fg-secondary">{label}</div>
    </div>
  );
}

export type CompanyCardProps = {
  account: DizozAccount;
  servers: ServerListItem[];
  severity: Severity;
  sync: SyncOutcome;
};

// The menu's commands that need no dialog: a token test, which also refreshes the company's
// status, and disconnecting.
function CompanyMenu({ account, onOpen }: { account: DizozAccount; onOpen: (which: Exclude<Open, null>) => void }) {
  const refreshAll = useRefreshAll();
  const disconnected = account.status === "disconnected";
  const testConnection = useMutation({
    mutationFn: () => api.testAccountConnection(account.id),
    onSuccess: (result) => toast.success(result.message),
    onError: (error) => toast.error("Token test failed", { description: errorMessage(error) }),
    onSettled: () => refreshAll(),
  });
  const disconnect = useMutation({
    mutationFn: () => api.disconnectAccount(account.id),
    onSuccess: async () => {
      toast.success("Disconnected; token deleted from keyring. Local data kept.");
      await refreshAll();
    },
    onError: (error) => toast.error("Could not disconnect", { description: errorMessage(error) }),
  });
  return (
    <Menu
      trigger={
        <Button size="icon-sm" variant="ghost" aria-label={`Manage ${account.displayName}`}>
          <MoreHorizontal className="size-4" aria-hidden />
        </Button>
      }
    >
      <MenuItem onSelect={() => onOpen("edit")}>
        <Pencil className="size-3.5" aria-hidden />
        Rename / colour
      </MenuItem>
      <MenuItem disabled={disconnected} onSelect={() => testConnection.mutate()}>
        <Plug className="size-3.5" aria-hidden />
        Test connection
      </MenuItem>
      <MenuItem onSelect={() => onOpen("token")}>
        <KeyRound className="size-3.5" aria-hidden />
        {disconnected ? "Reconnect with token" : "Replace / rotate token"}
      </MenuItem>
      <MenuSeparator />
      {!disconnected && (
        <MenuItem onSelect={() => disconnect.mutate()}>
          <Unplug className="size-3.5" aria-hidden />
          Disconnect (keep data)
        </MenuItem>
      )}
      <MenuItem destructive onSelect={() => onOpen("remove")}>
        <Trash2 className="size-3.5" aria-hidden />
        Remove…
      </MenuItem>
    </Menu>
  );
}

// The three figures on their tiles.
function CompanyFigures({ account, active }: { account: DizozAccount; active: ServerListItem[] }) {
  return (
    <div className="grid grid-cols-3 gap-2">
      <Tile value={active.length} label={active.length === 1 ? "server" : "servers"} />
      <Tile value={active.filter(hasSsh).length} label="SSH set up" />
      {/* Three tiles share a narrow card: the long label may break after its slash. */}
      <Tile
        value={account.serverCount - account.activeServerCount}
        label={
          <>
            missing/
            <wbr />
            archived
          </>
        }
      />
    </div>
  );
}

// The health bar of the counted servers, its legend, and the revoked servers left out of it.
function CompanyHealth({ servers }: { servers: ServerListItem[] }) {
  const revoked = servers.filter((server) => server.dizozState === "active" && server.revoked).length;
  const bar = companyHealthBar(servers);
  return (
    <div className="flex flex-col gap-1.5">
      <div
        role="img"
        aria-label="Company health"
        className="flex h-2 w-full gap-0.5 overflow-hidden rounded-full bg-surface-3"
      >
        {bar
          .filter((bucket) => bucket.count > 0)
          .map((bucket) => (
            <div
              key={bucket.key}
              className={`h-full tone-${bucket.tone}`}
              style={{ width: `${bucket.percent}%`, background: "var(--tone)" }}
            />
          ))}
      </div>
      <div className="flex flex-wrap gap-x-3 gap-y-1 text-[11px] text-fg-secondary">
        {bar
          .filter((bucket) => bucket.count > 0)
          .map((bucket) => (
            <span key={bucket.key} className={`inline-flex items-center gap-1 tone-${bucket.tone}`}>
              <span className="size-1.5 shrink-0 rounded-full" style={{ background: "var(--tone)" }} aria-hidden />
              {bucket.count} {bucket.key}
            </span>
          ))}
      </div>
      {revoked > 0 && (
        <div className="text-[11px] text-fg-muted">
          {revoked} revoked {revoked === 1 ? "server" : "servers"} not counted
        </div>
      )}
    </div>
  );
}

// When the company last synchronised and how that ended, its last health check, and the sync's
// error while it still holds.
function CompanySyncState({ account, sync }: { account: DizozAccount; sync: SyncOutcome }) {
  return (
    <>
      <div className="flex flex-col gap-1 text-xs">
        <div className="flex items-center gap-2">
          <span className="text-fg-muted">Last Dizoz sync</span>
          <RelativeTime value={account.lastSyncAt} />
          {/* How the last sync ended stays beside its time, also when a new token has set its
              errors aside: without it the time would read as a success. */}
          {account.lastSyncStatus && account.lastSyncStatus !== "success" && (
            <Badge tone={account.lastSyncStatus === "partial" ? "status-warning" : "status-critical"}>
              {account.lastSyncStatus}
            </Badge>
          )}
        </div>
        <div className="flex items-center gap-2">
          <span className="text-fg-muted">Last health check</span>
          <RelativeTime value={account.lastHealthCheckAt} />
        </div>
      </div>

      {sync.error && (
        <Callout tone="status-critical">
          <ClampedMessage>{confineControls(sync.error)}</ClampedMessage>
        </Callout>
      )}
    </>
  );
}

function CompanyActions({ account }: { account: DizozAccount }) {
  const navigate = useNavigate();
  const syncAccount = useSyncAccount();
  const startCheck = useStartCheck();
  const disconnected = account.status === "disconnected";
  return (
    <div className="mt-auto flex items-center gap-2">
      <Tooltip content="Refresh this company's server list from Dizoz">
        <span tabIndex={disconnected ? 0 : undefined}>
          <Button
            size="sm"
            disabled={disconnected}
            loading={syncAccount.isPending}
            onClick={() => syncAccount.mutate(account.id)}
          >
            <RefreshCw className="size-3.5" aria-hidden />
            Sync
          </Button>
        </span>
      </Tooltip>
      <Button
        size="sm"
        variant="primary"
        disabled={account.configuredSshCount === 0}
        loading={startCheck.isPending}
        onClick={() => startCheck.mutate(() => api.checkCompanyHealth(account.id))}
      >
        <Activity className="size-3.5" aria-hidden />
        Check Company
      </Button>
      <Button
        size="sm"
        variant="ghost"
        className="ml-auto"
        onClick={() => navigate(`/ssh?account=${encodeURIComponent(account.id)}`)}
      >
        <KeyRound className="size-3.5" aria-hidden />
        SSH
      </Button>
    </div>
  );
}

export function CompanyCard({ account, servers, severity, sync }: CompanyCardProps) {
  const [open, setOpen] = useState<Open>(null);
  const meta = companyStatusMeta(account.status);
  const active = servers.filter((server) => server.dizozState === "active" && !server.revoked);
  const dialogOpen = (which: Exclude<Open, null>) => (next: boolean) => setOpen(next ? which : null);

  return (
    <Card
      data-testid="company-card"
      className={cn(
        "flex flex-col gap-4 p-4",
        severity.rank === 0 && "border-l-4 border-status-critical",
        severity.rank === 1 && "border-l-4 border-status-warning",
      )}
    >
      <div className="flex items-start gap-3">
        <div
          aria-hidden
          className="flex size-9 shrink-0 items-center justify-center rounded-lg text-sm font-semibold text-white"
          style={{ background: account.color || "var(--cvn-text-muted)" }}
        >
          {companyInitials(account)}
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h2 className="truncate text-[15px] font-semibold">{account.displayName}</h2>
            <Badge className={`tone-${meta.tone}`}>
              <span className="size-1.5 shrink-0 rounded-full" style={{ background: "var(--tone)" }} aria-hidden />
              {meta.label}
            </Badge>
          </div>
          {/* A long e-mail gives way; the token hint, which tells tokens apart, stays whole. */}
          <div className="flex min-w-0 text-xs text-fg-secondary">
            <span className="truncate">{account.dizozUserEmail || account.dizozUserName || "Dizoz account"}</span>
            <span className="shrink-0 whitespace-pre"> · token {account.tokenHint || "—"}</span>
          </div>
        </div>
        <CompanyMenu account={account} onOpen={setOpen} />
      </div>
      <CompanyFigures account={account} active={active} />
      <CompanyHealth servers={servers} />
      <CompanySyncState account={account} sync={sync} />
      <CompanyActions account={account} />

      <EditCompanyDialog account={account} open={open === "edit"} onOpenChange={dialogOpen("edit")} />
      <ReplaceTokenDialog account={account} open={open === "token"} onOpenChange={dialogOpen("token")} />
      <RemoveCompanyDialog account={account} open={open === "remove"} onOpenChange={dialogOpen("remove")} />
    </Card>
  );
}
