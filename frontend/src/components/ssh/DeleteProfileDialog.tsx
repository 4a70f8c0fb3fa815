import { useMutation } from "@tanstack/react-query";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ConnectionProfile } from "../../lib/api";
import { plural } from "../../lib/format";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";

export function DeleteProfileDialog({
  profile,
  open,
  onOpenChange,
}: {
  profile: ConnectionProfile;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const refreshAll = useRefreshAll();
  const remove = useMutation({
    mutationFn: () => api.deleteConnectionProfile(profile.id),
    onSuccess: async (cleared) => {
      await refreshAll();
      toast.success(
        `Deleted “${profile.name}”`,
        cleared > 0
          ? { description: `${plural(cleared, "server no longer has", "servers no longer have")} SSH configured.` }
          : undefined,
      );
      onOpenChange(false);
    },
    onError: (error) => toast.error("Could not delete", { description: errorMessage(error) }),
  });

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={`Delete “${profile.name}”?`}
      description={
        profile.usageCount > 0
          ? profile.usageCount === 1
            ? "1 server uses this profile and will have no SSH configuration afterwards. Its history is kept."
            : `${profile.usageCount} servers use this profile and will have no SSH configuration afterwards. Their history is kept.`
          : "No servers use this profile."
      }
    >
      <DialogFooter>
        <Button variant="ghost" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button variant="danger" loading={remove.isPending} onClick={() => remove.mutate()}>
          Delete profile
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
