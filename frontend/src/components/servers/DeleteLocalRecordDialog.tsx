import { isolate } from "../../lib/bidi";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";

export type DeleteLocalRecordDialogProps = {
  open: boolean;
  names: string[];
  onOpenChange: (open: boolean) => void;
  busy: boolean;
  onConfirm: () => void;
};

export function DeleteLocalRecordDialog({ open, names, busy, onOpenChange, onConfirm }: DeleteLocalRecordDialogProps) {
  const title =
    names.length === 1 ? `Delete local record for ${isolate(names[0])}?` : `Delete ${names.length} local records?`;
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      description="Removes the server's local metadata, SSH setup and health history from this computer. Nothing is changed in Dizoz or on the server."
    >
      {names.length > 1 && <p className="max-h-32 overflow-y-auto text-xs text-fg-secondary">{names.join(", ")}</p>}
      <DialogFooter>
        <Button onClick={() => onOpenChange(false)} disabled={busy}>
          Cancel
        </Button>
        <Button variant="danger" loading={busy} onClick={onConfirm}>
          Delete
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
