import { useMutation } from "@tanstack/react-query";
import { useState } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ApplyConnectionProfileResult, type ConnectionProfile } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { CompanySelect } from "../CompanySelect";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { FieldLabel } from "../ui/Input";
import { Checkbox } from "../ui/Toggles";
import { connectionProfileLabel } from "./profileModel";

export function applySummary(profile: ConnectionProfile, result: ApplyConnectionProfileResult): string {
  const parts = [`${result.applied} ${result.applied === 1 ? "server now uses" : "servers now use"} “${profile.name}”`];
  const kept = result.skippedAlreadyConfigured;
  if (kept > 0) parts.push(`${kept} kept ${kept === 1 ? "its" : "their"} existing SSH setup`);
  const noAddress = result.skippedNoAddress;
  if (noAddress.length > 0) {
    parts.push(
      `${noAddress.length} ${noAddress.length === 1 ? "has" : "have"} no ${profile.address} IP: ${noAddress.slice(0, 5).map(isolate).join(", ")}`,
    );
  }
  return `${parts.join(" · ")}. Test connections before checking.`;
}

export function ApplyProfileDialog({
  profile,
  open,
  onOpenChange,
}: {
  profile: ConnectionProfile;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const refreshAll = useRefreshAll();
  const [accountId, setAccountId] = useState("all");
  const [overwrite, setOverwrite] = useState(false);
  const apply = useMutation({
    mutationFn: () =>
      api.applyConnectionProfile({
        profileId: profile.id,
        accountId: accountId === "all" ? null : accountId,
        overwrite,
      }),
    onSuccess: async (result) => {
      await refreshAll();
      toast.success("Profile applied", { description: applySummary(profile, result) });
      onOpenChange(false);
    },
    onError: (error) => toast.error("Could not apply profile", { description: errorMessage(error) }),
  });

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={`Apply “${profile.name}”`}
      description={`Servers will connect as ${connectionProfileLabel(profile)}${profile.jumpHost ? ` via ${profile.jumpHost}` : ""}.`}
    >
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1.5">
          <FieldLabel htmlFor="apply-servers">Servers</FieldLabel>
          <CompanySelect id="apply-servers" value={accountId} onChange={setAccountId} />
        </div>
        <label className="flex items-start gap-2 text-[13px]">
          <Checkbox checked={overwrite} onCheckedChange={(value) => setOverwrite(value === true)} className="mt-0.5" />
          <span>
            Also replace servers that already have an SSH setup
            <span className="block text-xs text-fg-secondary">
              Off: only servers without SSH configuration are changed.
            </span>
          </span>
        </label>
        <p className="text-xs text-fg-secondary">
          Host keys are still verified per server. New hosts need their fingerprint approved on first connection.
        </p>
      </div>
      <DialogFooter>
        <Button variant="ghost" onClick={() => onOpenChange(false)}>
          Cancel
        </Button>
        <Button variant="primary" loading={apply.isPending} onClick={() => apply.mutate()}>
          Apply
        </Button>
      </DialogFooter>
    </Dialog>
  );
}
