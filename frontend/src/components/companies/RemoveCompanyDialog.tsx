import { useMutation } from "@tanstack/react-query";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type DizozAccount } from "../../lib/api";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Checkbox } from "../ui/Toggles";

export function RemoveCompanyDialog({
  account,
  open,
  onOpenChange,
}: {
  account: DizozAccount;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const refreshAll = useRefreshAll();
  const [deleteData, setDeleteData] = useState(false);
  const name = account.displayName;

  // Deleting the data is chosen afresh at every opening, never carried over from an abandoned one.
  const change = (next: boolean) => {
    if (!next) setDeleteData(false);
    onOpenChange(next);
  };

  const remove = useMutation({
    mutationFn: (withData: boolean) => api.removeAccount({ id: account.id, deleteData: withData }),
    onSuccess: async (_removed, withData) => {
      toast.success(withData ? `${name} and its local data were removed` : `${name} disconnected; local data kept`);
      await refreshAll();
      change(false);
    },
    onError: (error) => toast.error("Could not remove", { description: errorMessage(error) }),
  });

  return (
    <Dialog
      open={open}
      onOpenChange={change}
      title={`Remove ${name}?`}
      description="This only affects this computer. Nothing is changed or deleted in Dizoz or on your servers."
    >
      <p className="text-[13px]">The Dizoz token will be deleted from your keyring.</p>
      <label className="mt-3 flex items-start gap-2 text-[13px]">
        <Checkbox checked={deleteData} onCheckedChange={(value) => setDeleteData(value === true)} className="mt-0.5" />
        <span>
          Also delete local data for this company: {account.serverCount} server records, their SSH associations and all
          health history.
          <span className="block text-xs text-fg-secondary">
            Leave unchecked to keep it available offline (read-only, marked disconnected).
          </span>
        </span>
      </label>
      <DialogFooter>
        <Button variant="ghost" onClick={() => change(false)}>
          Cancel
        </Button>
        <Button variant="danger" loading={remove.isPending} onClick={() => remove.mutate(deleteData)}>
          {deleteData ? "Remove company and data" : "Disconnect company"}
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
