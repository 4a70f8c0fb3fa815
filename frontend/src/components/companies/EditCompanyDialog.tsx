import { useMutation } from "@tanstack/react-query";
import { useEffect, useState } from "react";

import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type DizozAccount } from "../../lib/api";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { FieldError, FieldLabel, Input } from "../ui/Input";
import { ColourSwatches } from "./ColourSwatches";
import { check, colourRule, companyColours, nameRule } from "./companyModel";

export function EditCompanyDialog({
  account,
  open,
  onOpenChange,
}: {
  account: DizozAccount;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const refreshAll = useRefreshAll();
  const [name, setName] = useState(account.displayName);
  const [colour, setColour] = useState<string>(account.color ?? companyColours[0]);
  const [error, setError] = useState<string | null>(null);

  // The opener sets `open` itself, so each opening starts from the record here, not in a change
  // handler: what an abandoned edit left behind is never shown again.
  useEffect(() => {
    if (!open) return;
    setName(account.displayName);
    setColour(account.color ?? companyColours[0]);
    setError(null);
  }, [open, account.displayName, account.color]);

  const update = useMutation({
    mutationFn: api.updateAccount,
    onSuccess: async () => {
      await refreshAll();
      onOpenChange(false);
    },
    onError: (failure) => setError(errorMessage(failure)),
  });
  const save = () => {
    const checkedName = check(nameRule, name);
    const checkedColour = check(colourRule, colour);
    if (!checkedName.ok || !checkedColour.ok) {
      setError(!checkedName.ok ? checkedName.message : !checkedColour.ok ? checkedColour.message : "Invalid");
      return;
    }
    update.mutate({ id: account.id, displayName: checkedName.value, color: checkedColour.value || null });
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Edit company">
      <div className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5">
          <FieldLabel htmlFor="edit-company-name">Company name</FieldLabel>
          <Input
            id="edit-company-name"
            value={name}
            onChange={(event) => setName(event.target.value)}
            invalid={error !== null}
          />
        </div>
        <ColourSwatches value={colour} onChange={setColour} />
        <FieldError message={error} />
      </div>
      <DialogFooter>
        <Button variant="ghost" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button variant="primary" loading={update.isPending} onClick={save}>
          Save
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
