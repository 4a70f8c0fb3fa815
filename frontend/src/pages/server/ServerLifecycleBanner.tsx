import { useMutation } from "@tanstack/react-query";
import { useState } from "react";
import { useNavigate } from "react-router";

import { toast } from "../../lib/toasts";
import { Button } from "../../components/ui/Button";
import { Dialog, DialogFooter } from "../../components/ui/Dialog";
import { Callout } from "../../components/ui/Feedback";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ServerListItem } from "../../lib/api";
import { formatDateTime } from "../../lib/format";

function useServerAction<T>(run: (value: T) => Promise<unknown>, success: string) {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: run,
    onSuccess: async () => {
      await refreshAll();
      toast.success(success);
    },
    onError: (error) => toast.error("Action failed", { description: errorMessage(error) }),
  });
}

export function ServerLifecycleBanner({ server }: { server: ServerListItem }) {
  const navigate = useNavigate();
  const [confirming, setConfirming] = useState(false);
  const archive = useServerAction(() => api.setServerState(server.id, "archived"), "Archived");
  const restore = useServerAction(() => api.setServerState(server.id, "active"), "Restored");
  const remove = useServerAction(() => api.deleteLocalServer(server.id), "Local record deleted");
  if (server.dizozState === "active") return null;

  const missing = server.dizozState === "missing";
  const missingSince = typeof server.missingSince === "string" ? server.missingSince : null;
  const confirmDelete = () => {
    // The page is gone either way; the toast tells how it went.
    remove.mutate(undefined, { onSettled: () => void navigate(-1) });
  };

  return (
    <div className="mb-4">
      <Callout
        tone="status-warning"
        title={missing ? "Dizoz no longer returns this server" : "This server is archived locally"}
        action={
          <div className="flex gap-2">
            {missing ? (
              <Button size="sm" loading={archive.isPending} onClick={() => archive.mutate(undefined)}>
                Archive
              </Button>
            ) : (
              <Button size="sm" loading={restore.isPending} onClick={() => restore.mutate(undefined)}>
                Restore
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={() => setConfirming(true)}>
              Delete local record
            </Button>
          </div>
        }
      >
        {missingSince && `Missing since ${formatDateTime(missingSince)}. `}
        History is kept. It may have been deleted, transferred, or your token lost access. Nothing is changed in Dizoz.
      </Callout>
      <Dialog
        open={confirming}
        onOpenChange={setConfirming}
        title="Delete local server record?"
        description="This deletes the local metadata, SSH association and all health history for this server. It does not touch Dizoz or the server."
      >
        <DialogFooter>
          <Button onClick={() => setConfirming(false)}>Cancel</Button>
          <Button variant="danger" loading={remove.isPending} onClick={confirmDelete}>
            Delete permanently
          </Button>
        </DialogFooter>
      </Dialog>
    </div>
  );
}
