import {
  Activity,
  ExternalLink,
  MoreHorizontal,
  Info,
  KeyRound,
  Terminal,
  Archive,
  ArchiveRestore,
  Trash2,
} from "lucide-react";
import { useNavigate } from "react-router";

import { useOpenSsh, useStartCheck } from "../../lib/actions";
import { api, type ServerListItem } from "../../lib/api";
import { iconMarkup } from "../ui/iconMarkup";
import { Menu, MenuItem, MenuSeparator } from "../ui/Menu";
import { DeleteLocalRecordDialog } from "./DeleteLocalRecordDialog";
import { useDeleteServer, useSetServerState } from "./serverActions";
import { hasSsh } from "./serverTableModel";

export const DIZOZ_DASHBOARD_URL = "https://dizoz.com/";

// Every row draws this icon: set as markup, it is one step instead of four elements built.
const moreIcon = () => ({ __html: iconMarkup(MoreHorizontal, "size-4") });

// A table shows many rows: each keeps only its trigger mounted, the items and their hooks mount
// with the open menu, for the server the row shows. The delete dialog belongs to the table, so it stays open when a refresh
// moves its server to another row.
export function ServerRowActions({
  server,
  onDelete,
}: {
  server: ServerListItem;
  onDelete: (server: ServerListItem) => void;
}) {
  return (
    <Menu
      owner={server.id}
      trigger={
        <button
          type="button"
          aria-label={`Actions for ${server.name}`}
          onDoubleClick={(event) => event.stopPropagation()}
          className="rounded-md p-1 text-fg-muted/40 group-hover:text-fg-muted hover:bg-surface-3 focus-visible:text-fg-muted"
          dangerouslySetInnerHTML={moreIcon()}
        />
      }
    >
      <RowMenuItems server={server} onDelete={() => onDelete(server)} />
    </Menu>
  );
}

function RowMenuItems({ server, onDelete }: { server: ServerListItem; onDelete: () => void }) {
  const navigate = useNavigate();
  const startCheck = useStartCheck();
  const openSsh = useOpenSsh();
  const setState = useSetServerState();
  const configured = hasSsh(server);

  return (
    <>
      <MenuItem disabled={!configured} onSelect={() => startCheck.mutate(() => api.checkServerHealth(server.id))}>
        <Activity className="size-3.5" aria-hidden />
        Check health now
      </MenuItem>
      <MenuItem disabled={!configured} onSelect={() => openSsh.mutate([server.id])}>
        <Terminal className="size-3.5" aria-hidden />
        Open SSH in terminal
      </MenuItem>
      <MenuItem onSelect={() => navigate(`/servers/${server.id}?tab=ssh`)}>
        <KeyRound className="size-3.5" aria-hidden />
        Configure SSH
      </MenuItem>
      <MenuItem onSelect={() => navigate(`/servers/${server.id}`)}>
        <Info className="size-3.5" aria-hidden />
        Open details
      </MenuItem>
      {server.dizozState !== "active" && (
        <>
          <MenuSeparator />
          {server.dizozState === "missing" ? (
            <MenuItem onSelect={() => setState.mutate({ server, state: "archived" })}>
              <Archive className="size-3.5" aria-hidden />
              Archive
            </MenuItem>
          ) : (
            <MenuItem onSelect={() => setState.mutate({ server, state: "active" })}>
              <ArchiveRestore className="size-3.5" aria-hidden />
              Restore
            </MenuItem>
          )}
          <MenuItem destructive onSelect={onDelete}>
            <Trash2 className="size-3.5" aria-hidden />
            Delete local record…
          </MenuItem>
        </>
      )}
      <MenuSeparator />
      <MenuItem onSelect={() => void api.openDizozLink(DIZOZ_DASHBOARD_URL).catch(() => undefined)}>
        <ExternalLink className="size-3.5" aria-hidden />
        Open Dizoz dashboard
      </MenuItem>
    </>
  );
}

export function RowDeleteDialog({
  server,
  open,
  onOpenChange,
}: {
  server: ServerListItem;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const remove = useDeleteServer();
  return (
    <DeleteLocalRecordDialog
      open={open}
      names={[server.name]}
      busy={remove.isPending}
      onOpenChange={onOpenChange}
      onConfirm={() => remove.mutate(server, { onSettled: () => onOpenChange(false) })}
    />
  );
}
