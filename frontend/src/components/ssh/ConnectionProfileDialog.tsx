import { useMutation } from "@tanstack/react-query";
import { AlertTriangle, ShieldAlert } from "lucide-react";
import { useState, type FormEvent } from "react";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ConnectionProfile } from "../../lib/api";
import { plural } from "../../lib/format";
import { Button } from "../ui/Button";
import { Dialog, DialogFooter } from "../ui/Dialog";
import { Callout } from "../ui/Feedback";
import { FieldError, FieldLabel, Input, NativeSelect } from "../ui/Input";
import { checkProfile, type ProfileField, type ProfileForm } from "./profileModel";

function initialForm(profile: ConnectionProfile | null): ProfileForm {
  return {
    name: profile?.name ?? "",
    username: profile?.username || "dizoz",
    port: profile?.port ? String(profile.port) : "",
    identityFile: profile?.identityFile ?? "",
    jumpHost: profile?.jumpHost ?? "",
    address: profile?.address ?? "public",
  };
}

export type ConnectionProfileDialogProps = {
  profile: ConnectionProfile | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated?: (profile: ConnectionProfile) => void;
};

export function ConnectionProfileDialog({ profile, open, onOpenChange, onCreated }: ConnectionProfileDialogProps) {
  const refreshAll = useRefreshAll();
  const [form, setForm] = useState<ProfileForm>(() => initialForm(profile));
  const [errors, setErrors] = useState<Partial<Record<ProfileField, string>>>({});
  const [problem, setProblem] = useState<string | null>(null);

  const change = (next: boolean) => {
    if (next) {
      setForm(initialForm(profile));
      setErrors({});
      setProblem(null);
    }
    onOpenChange(next);
  };
  const set = (field: ProfileField) => (event: { target: { value: string } }) =>
    setForm((current) => ({ ...current, [field]: event.target.value }));

  const save = useMutation({
    mutationFn: api.saveConnectionProfile,
    onSuccess: async (saved) => {
      await refreshAll();
      if (profile) {
        toast.success(
          `Updated “${saved.name}”`,
          profile.usageCount > 0
            ? {
                description: `${plural(profile.usageCount, "server uses", "servers use")} it; re-test ${profile.usageCount === 1 ? "it" : "them"} before checking.`,
              }
            : undefined,
        );
      } else {
        toast.success(`Created “${saved.name}”`);
      }
      onOpenChange(false);
      if (!profile) onCreated?.(saved);
    },
    onError: (error) => setProblem(errorMessage(error)),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const checked = checkProfile(form);
    if (!checked.ok) {
      setErrors(checked.errors);
      return;
    }
    setErrors({});
    save.mutate({ id: profile?.id ?? null, ...checked.value });
  };

  const field = (name: ProfileField, label: string, props: Record<string, unknown> = {}) => (
    <div className="flex flex-col gap-1.5">
      <FieldLabel htmlFor={`profile-${name}`}>{label}</FieldLabel>
      <Input
        id={`profile-${name}`}
        value={form[name]}
        onChange={set(name)}
        invalid={errors[name] !== undefined}
        {...props}
      />
      <FieldError message={errors[name]} />
    </div>
  );

  return (
    <Dialog
      open={open}
      onOpenChange={change}
      title={profile ? `Edit “${profile.name}”` : "New shared connection profile"}
      description="The host comes from each server's Dizoz IP, so one profile works across all servers and companies. Keys are referenced by path, never copied."
    >
      <form onSubmit={submit} className="flex flex-col gap-3">
        {field("name", "Profile name", { placeholder: "e.g. Dizoz (agent)", autoFocus: true })}
        {field("username", "Username")}
        {form.username.trim() === "root" && (
          <Callout tone="status-warning" icon={<AlertTriangle className="size-4" aria-hidden />}>
            Connecting as <code>root</code> isn't needed for read-only checks. Prefer <code>dizoz</code>.
          </Callout>
        )}
        {field("port", "Port (optional)", { inputMode: "numeric", placeholder: "Dizoz's SSH port" })}
        {field("identityFile", "Identity file (optional; leave empty to use your SSH agent)", {
          placeholder: "~/.ssh/id_ed25519",
        })}
        {field("jumpHost", "Jump host (optional)", { placeholder: "bastion or user@host:22" })}
        <div className="flex flex-col gap-1.5">
          <FieldLabel htmlFor="profile-address">Connect to</FieldLabel>
          <NativeSelect id="profile-address" value={form.address} onChange={set("address")}>
            <option value="public">Public IP (from Dizoz)</option>
            <option value="private">Private IP (VPN / jump host)</option>
          </NativeSelect>
        </div>
        {problem && (
          <Callout tone="status-critical" icon={<ShieldAlert className="size-4" aria-hidden />}>
            {problem}
          </Callout>
        )}
        <DialogFooter>
          <Button variant="ghost" onClick={() => change(false)}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" loading={save.isPending}>
            {profile ? "Save" : "Create"}
          </Button>
        </DialogFooter>
      </form>
    </Dialog>
  );
}
