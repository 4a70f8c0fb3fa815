import { useMutation, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, FileSearch } from "lucide-react";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage } from "../../lib/api";
import { queryKeys } from "../../lib/queries";
import { Button, type ButtonVariant } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Callout } from "../ui/Feedback";

// Resolving aliases can run commands from the user's SSH config, so nothing is scanned unasked.
export function ScanSshConfigButton({ variant = "primary" }: { variant?: ButtonVariant }) {
  const cache = useQueryClient();
  const refreshAll = useRefreshAll();
  const [open, setOpen] = useState(false);
  const scan = useMutation({
    mutationFn: api.scanSshProfiles,
    onSuccess: async (found) => {
      toast.success(`Found ${found.length} SSH host ${found.length === 1 ? "alias" : "aliases"}`);
      setOpen(false);
      await Promise.all([refreshAll(), cache.invalidateQueries({ queryKey: queryKeys.sshProfiles })]);
    },
    onError: (error) => toast.error("Scan failed", { description: errorMessage(error) }),
  });

  return (
    <>
      <Button variant={variant} onClick={() => setOpen(true)}>
        <FileSearch className="size-3.5" aria-hidden />
        Scan ~/.ssh/config
      </Button>
      <Dialog
        open={open}
        onOpenChange={setOpen}
        irreversible
        title="Scan local SSH profiles?"
        description="The app reads Host aliases from ~/.ssh/config (and its Include files), then asks OpenSSH (`ssh -G <alias>`) for each alias's effective settings."
      >
        <Callout
          tone="status-warning"
          icon={<AlertTriangle className="size-4" aria-hidden />}
          title="Only use SSH configurations you trust"
        >
          OpenSSH config can contain executable directives (<code>Match exec</code>, <code>ProxyCommand</code>).
          Resolving and using aliases runs them exactly as your own <code>ssh</code> command would. Private key contents
          are never read or copied.
        </Callout>
        <DialogFooter>
          <Button variant="ghost" onClick={() => setOpen(false)}>
            Cancel
          </Button>
          <Button variant="primary" loading={scan.isPending} onClick={() => scan.mutate()}>
            Scan now
          </Button>
        </DialogFooter>
      </Dialog>
    </>
  );
}
