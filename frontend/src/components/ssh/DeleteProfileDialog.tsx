import { useState } from "react";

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
  const [busy, setBusy] = useState(false);

  const remove = async () => {
    setBusy(true);
    try {
      const cleared = await api.deleteConnectionProfile(profile.id);
      await refreshAll();
      toast.success(
        `Deleted “${profile.name}”`,
        cleared > 0
          ? { description: `${plural(cleared, "server no longer has", "servers no longer have")} SSH configured.` }
          : undefined,
      );
      onOpenChange(false);
    } catch (error) {
      toast.error("Could not delete", { description: errorMessage(error) });
    } finally {
      setBusy(false);
    }
  };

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
        <Button variant="danger" loading={busy} onClick={remove}>
          Delete profile
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
