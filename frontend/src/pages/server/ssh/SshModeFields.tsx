import { AlertTriangle } from "lucide-react";
import type { ChangeEvent, InputHTMLAttributes, ReactNode } from "react";
import { Link } from "react-router";

import { connectionProfileLabel } from "../../../components/ssh/profileModel";
import { DetailRow } from "../../../components/States";
import { Callout } from "../../../components/ui/Feedback";
import { FieldError, FieldLabel, Input, NativeSelect } from "../../../components/ui/Input";
import type { ConnectionProfile, SshConfig, SshProfile } from "../../../lib/api";
import { DEFAULT_IDENTITY_TEXT, identityFilesText } from "../../../lib/sshIdentity";
import type { SshField, SshFieldErrors, SshForm } from "./sshForm";

export type ModeFieldsProps = {
  form: SshForm;
  errors: SshFieldErrors;
  set: (field: keyof SshForm) => (event: ChangeEvent<HTMLInputElement | HTMLSelectElement>) => void;
};

function RootWarning({ children }: { children: ReactNode }) {
  return (
    <Callout tone="status-warning" icon={<AlertTriangle className="size-4" aria-hidden />}>
      {children}
    </Callout>
  );
}

function Field({ id, label, error, children }: { id: string; label: string; error?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <FieldLabel htmlFor={id}>{label}</FieldLabel>
      {children}
      <FieldError message={error} />
    </div>
  );
}

export function profileOptionText(profile: ConnectionProfile): string {
  const via = profile.jumpHost ? ` via ${profile.jumpHost}` : "";
  return `${profile.name} (${connectionProfileLabel(profile)}${via})`;
}

export function ProfileFields({
  form,
  errors,
  set,
  profiles,
  ssh,
}: ModeFieldsProps & { profiles: ConnectionProfile[]; ssh: SshConfig | null }) {
  const stored = ssh !== null && form.profileId !== "" && ssh.connectionProfileId === form.profileId;
  return (
    <div className="flex flex-col gap-3">
      {profiles.length > 0 ? (
        <Field id="ssh-profile" label="Shared connection profile" error={errors.profile}>
          <NativeSelect
            id="ssh-profile"
            value={form.profileId}
            onChange={set("profileId")}
            aria-invalid={errors.profile !== undefined || undefined}
          >
            <option value="">Choose a profile…</option>
            {profiles.map((profile) => (
              <option key={profile.id} value={profile.id}>
                {profileOptionText(profile)}
              </option>
            ))}
          </NativeSelect>
        </Field>
      ) : (
        <div className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-fg-secondary">Shared connection profile</span>
          <p className="text-fg-secondary">
            No shared profiles yet. Create one on the{" "}
            <Link to="/ssh" className="text-accent underline">
              SSH Profiles
            </Link>{" "}
            page.
          </p>
          <FieldError message={errors.profile} />
        </div>
      )}
      {stored && (
        <div>
          <DetailRow label="Connects to" value={ssh.host || "no address"} mono />
          <DetailRow label="User" value={ssh.username} />
          <DetailRow label="Port" value={ssh.port === null || ssh.port === undefined ? null : String(ssh.port)} />
          <DetailRow label="Identity" value={ssh.identityFile || DEFAULT_IDENTITY_TEXT} mono />
          {ssh.jumpHost && <DetailRow label="ProxyJump" value={ssh.jumpHost} mono />}
        </div>
      )}
    </div>
  );
}

export function aliasOptionText(alias: SshProfile): string {
  const via = alias.proxyJump ? ` via ${alias.proxyJump}` : "";
  return `${alias.alias} — ${alias.effectiveUser || "?"}@${alias.effectiveHost || "?"}${via}`;
}

export function AliasFields({ form, errors, set, aliases }: ModeFieldsProps & { aliases: SshProfile[] }) {
  const chosen = aliases.find((alias) => alias.alias === form.alias.trim());
  // A stored alias that the last scan no longer found still shows as what would be sent.
  const kept = form.alias !== "" && !aliases.some((alias) => alias.alias === form.alias);
  return (
    <div className="flex flex-col gap-3">
      <Field id="ssh-alias" label="Host alias" error={errors.alias}>
        {aliases.length > 0 ? (
          <NativeSelect
            id="ssh-alias"
            value={form.alias}
            onChange={set("alias")}
            aria-invalid={errors.alias !== undefined || undefined}
          >
            <option value="">Choose an alias…</option>
            {kept && <option value={form.alias}>{form.alias}</option>}
            {aliases.map((alias) => (
              <option key={alias.alias} value={alias.alias} disabled={Boolean(alias.resolveError)}>
                {aliasOptionText(alias)}
              </option>
            ))}
          </NativeSelect>
        ) : (
          <Input
            id="ssh-alias"
            value={form.alias}
            onChange={set("alias")}
            placeholder="web-prod"
            invalid={errors.alias !== undefined}
          />
        )}
      </Field>
      {chosen && (
        <div>
          <DetailRow label="Effective host" value={chosen.effectiveHost} mono />
          <DetailRow label="User" value={chosen.effectiveUser} />
          <DetailRow
            label="Port"
            value={
              chosen.effectivePort === null || chosen.effectivePort === undefined ? null : String(chosen.effectivePort)
            }
          />
          <DetailRow label="Identity" value={identityFilesText(chosen.identityFiles)} mono />
          {chosen.proxyJump && <DetailRow label="ProxyJump" value={chosen.proxyJump} mono />}
        </div>
      )}
      {chosen?.effectiveUser === "root" && (
        <RootWarning>
          This alias connects as <code>root</code>. The collector never needs root; prefer the <code>dizoz</code> user.
        </RootWarning>
      )}
    </div>
  );
}

const manualInputs: Array<{
  field: keyof SshForm & SshField;
  label: string;
  props?: InputHTMLAttributes<HTMLInputElement>;
}> = [
  { field: "host", label: "Hostname or IP" },
  { field: "port", label: "Port", props: { inputMode: "numeric" } },
  { field: "username", label: "Username" },
  { field: "jumpHost", label: "Jump host (optional)", props: { placeholder: "bastion or user@host:22" } },
  {
    field: "identityFile",
    label: "Identity file (optional — leave empty to use your SSH agent)",
    props: { placeholder: "~/.ssh/id_ed25519" },
  },
];

export function ManualFields({ form, errors, set }: ModeFieldsProps) {
  return (
    <div className="flex flex-col gap-3">
      {manualInputs.map(({ field, label, props }) => (
        <Field key={field} id={`ssh-${field}`} label={label} error={errors[field]}>
          <Input
            id={`ssh-${field}`}
            value={form[field]}
            onChange={set(field)}
            invalid={errors[field] !== undefined}
            {...props}
          />
        </Field>
      ))}
      {form.username.trim() === "root" && (
        <RootWarning>
          Connecting as <code>root</code> is not needed for read-only diagnostics.
        </RootWarning>
      )}
    </div>
  );
}
