import { useMutation } from "@tanstack/react-query";
import { Loader2, ShieldAlert } from "lucide-react";
import { useEffect, useState } from "react";

import { toast } from "../../../lib/toasts";
import { Button } from "../../../components/ui/Button";
import { Dialog, DialogFooter } from "../../../components/ui/Dialog";
import { Callout } from "../../../components/ui/Feedback";
import { Checkbox } from "../../../components/ui/Toggles";
import { useRefreshAll } from "../../../lib/actions";
import { api, errorMessage, type HostKeyScan } from "../../../lib/api";
import { removeKeyCommand } from "./removeKeyCommand";

export type HostKeyDialogProps = {
  serverId: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onTrusted: () => void;
};

export function HostKeyDialog({ serverId, open, onOpenChange, onTrusted }: HostKeyDialogProps) {
  const refreshAll = useRefreshAll();
  const [scan, setScan] = useState<HostKeyScan | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [verified, setVerified] = useState(false);

  // A fresh scan at every opening: the key may have changed since the last look.
  useEffect(() => {
    if (!open) return;
    let current = true;
    setScan(null);
    setProblem(null);
    setVerified(false);
    api.scanHostKey(serverId).then(
      (result) => current && setScan(result),
      (error) => current && setProblem(errorMessage(error)),
    );
    return () => {
      current = false;
    };
  }, [open, serverId]);

  const refused = scan !== null && scan.alreadyKnownIn.length > 0;

  const trust = useMutation({
    mutationFn: (scanned: HostKeyScan) =>
      api.trustHostKey(
        serverId,
        scanned.keys.map((key) => key.fingerprint),
      ),
    onSuccess: () => {
      toast.success("Host key trusted", { description: "Saved to the app's own known_hosts file." });
      void refreshAll();
      onOpenChange(false);
      onTrusted();
    },
    onError: (error) => setProblem(errorMessage(error)),
  });

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Verify host key"
      description="Compare these fingerprints with a trusted source (your provider's console or `ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub` on the server) before trusting."
    >
      <div className="flex flex-col gap-3">
        {problem && (
          <Callout
            tone="status-critical"
            icon={<ShieldAlert className="size-4" aria-hidden />}
            title="Cannot trust this key here"
          >
            {problem}
          </Callout>
        )}
        {!scan && !problem && (
          <p className="flex items-center gap-2 text-fg-secondary">
            <Loader2 className="size-3.5 animate-spin" aria-hidden />
            Fetching host key…
          </p>
        )}
        {scan && (
          <>
            <p>
              Host <code className="font-mono text-xs">{scan.knownHostsName}</code>
            </p>
            {scan.keys.map((key) => (
              <div key={`${key.keyType} ${key.fingerprint}`} className="rounded-md border border-line p-2">
                <div className="text-[11px] text-fg-muted">{key.keyType}</div>
                <div className="cvn-selectable font-mono text-xs break-all">{key.fingerprint}</div>
              </div>
            ))}
            {refused ? (
              <Callout
                tone="status-critical"
                icon={<ShieldAlert className="size-4" aria-hidden />}
                title="This host already has an entry in known_hosts"
              >
                <p>
                  The app never replaces existing keys. If the server was rebuilt, verify and fix known_hosts yourself.
                </p>
                {scan.alreadyKnownIn.map((file) => {
                  const command = removeKeyCommand(scan.knownHostsName, file);
                  return (
                    <p key={file} className="cvn-selectable mt-1 font-mono text-[11px] wrap-break-word">
                      {command ?? file}
                    </p>
                  );
                })}
              </Callout>
            ) : (
              <label className="flex items-center gap-2">
                <Checkbox checked={verified} onCheckedChange={(checked) => setVerified(checked === true)} />I verified
                these fingerprints against a trusted source.
              </label>
            )}
          </>
        )}
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={!scan || !verified || refused}
            loading={trust.isPending}
            onClick={() => {
              if (scan) trust.mutate(scan);
            }}
          >
            Trust this key
          </Button>
        </DialogFooter>
      </div>
    </Dialog>
  );
}
