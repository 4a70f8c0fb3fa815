import { useState } from "react";

import type { ServerListItem } from "../../lib/api";
import { Button } from "../ui/Button";
import { DeleteLocalRecordDialog } from "./DeleteLocalRecordDialog";
import { useArchiveServers, useDeleteServers } from "./serverActions";

export type RemovedServersBarProps = { servers: ServerListItem[]; onDone: () => void };

export function RemovedServersBar({ servers, onDone }: RemovedServersBarProps) {
  const archiveAll = useArchiveServers();
  const deleteAll = useDeleteServers();
  const [deleting, setDeleting] = useState(false);
  const missing = servers.filter((server) => server.dizozState === "missing");

  return (
    <div className="tone-status-unknown tone-tinted flex flex-wrap items-center gap-2 rounded-lg p-3 text-[13px]">
      <span className="min-w-0 flex-1 text-fg">
        Servers that no longer exist in Dizoz, or that you archived. Nothing here is changed in Dizoz.
      </span>
      {missing.length > 0 && (
        <Button size="sm" loading={archiveAll.isPending} onClick={() => archiveAll.mutate(missing)}>
          Archive all ({missing.length})
        </Button>
      )}
      {servers.length > 0 && (
        <Button size="sm" variant="danger" onClick={() => setDeleting(true)}>
          Delete all local records ({servers.length})
        </Button>
      )}
      <Button size="sm" variant="ghost" onClick={onDone}>
        Done
      </Button>
      <DeleteLocalRecordDialog
        open={deleting}
        names={servers.map((server) => server.name)}
        busy={deleteAll.isPending}
        onOpenChange={setDeleting}
        onConfirm={() => deleteAll.mutate(servers, { onSuccess: onDone, onSettled: () => setDeleting(false) })}
      />
    </div>
  );
}
