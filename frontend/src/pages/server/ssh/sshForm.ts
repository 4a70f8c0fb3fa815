import { z } from "zod";

import { profileRules } from "../../../components/ssh/profileModel";
import type { SaveSshConfigRequest, ServerListItem, SshConfig } from "../../../lib/api";
import { plainMessages } from "../../../lib/validation";

export type SshMode = "alias" | "profile" | "manual";

export type SshForm = {
  mode: SshMode;
  profileId: string;
  alias: string;
  host: string;
  port: string;
  username: string;
  identityFile: string;
  jumpHost: string;
};

export type SshField = "profile" | "alias" | "host" | "port" | "username" | "identityFile" | "jumpHost";
export type SshFieldErrors = Partial<Record<SshField, string>>;

const text = (value: unknown): string => (value === null || value === undefined ? "" : String(value));

// Stored values win; without them the server's own Dizoz data fills in what it can.
export function initialSshForm(server: ServerListItem, ssh: SshConfig | null): SshForm {
  const storedPort = ssh?.port ?? server.sshPort;
  return {
    mode: ssh?.mode ?? "alias",
    profileId: text(ssh?.connectionProfileId),
    alias: text(ssh?.profileAlias),
    host: ssh?.host || server.ipAddress || server.privateIpAddress || "",
    port: storedPort === null ? "22" : String(storedPort),
    username: ssh?.username || "dizoz",
    identityFile: text(ssh?.identityFile),
    jumpHost: text(ssh?.jumpHost),
  };
}

const hostLabel = "[A-Za-z0-9](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9])?";
const hostName = new RegExp(`^${hostLabel}(?:\\.${hostLabel})*\\.?$`);
const ipv6 = /^(?:\[[0-9A-Fa-f:.]+\]|[0-9A-Fa-f:.]+)$/;

export function isValidHost(host: string): boolean {
  return host.includes(":") ? ipv6.test(host) : hostName.test(host);
}

const aliasRule = z
  .string()
  .trim()
  .min(1, "Choose an SSH Host alias.")
  .regex(
    /^[A-Za-z0-9._@+:][A-Za-z0-9._@+:-]*$/,
    "Aliases may contain letters, digits, '.', '_', '-', '+', '@', ':' and must not start with '-'.",
  );

// The port has the forms' plain messages; an empty text becomes 0 and so fails the minimum.
const manualRules = z.object({
  host: z
    .string()
    .trim()
    .min(1, "Enter a hostname or IP.")
    .refine(isValidHost, "Enter a valid hostname or IP address."),
  port: z.coerce.number<string>().int().min(1).max(65535),
  username: profileRules.shape.username,
  identityFile: profileRules.shape.identityFile,
  jumpHost: profileRules.shape.jumpHost,
});

// Issues come in rule order, so the first one per field is the message it shows.
function firstMessages(issues: z.core.$ZodIssue[]): SshFieldErrors {
  const errors: SshFieldErrors = {};
  for (const issue of issues) errors[issue.path[0] as SshField] ??= issue.message;
  return errors;
}

export type SshCheck = { ok: true; request: SaveSshConfigRequest } | { ok: false; errors: SshFieldErrors };

// Only the chosen mode's fields are checked and sent.
export function sshSaveRequest(serverId: string, form: SshForm): SshCheck {
  if (form.mode === "profile") {
    if (!form.profileId) return { ok: false, errors: { profile: "Choose a shared connection profile." } };
    return { ok: true, request: { serverId, mode: "profile", connectionProfileId: form.profileId } };
  }
  if (form.mode === "alias") {
    const alias = aliasRule.safeParse(form.alias, { error: plainMessages });
    if (!alias.success) {
      const issue = alias.error.issues[0];
      return { ok: false, errors: { alias: issue?.message || "Invalid alias" } };
    }
    return { ok: true, request: { serverId, mode: "alias", profileAlias: alias.data, matchConfidence: "manual" } };
  }
  const manual = manualRules.safeParse(form, { error: plainMessages });
  if (!manual.success) return { ok: false, errors: firstMessages(manual.error.issues) };
  const value = manual.data;
  return {
    ok: true,
    request: {
      serverId,
      mode: "manual",
      host: value.host,
      port: value.port,
      username: value.username || null,
      identityFile: value.identityFile || null,
      jumpHost: value.jumpHost || null,
      useAgent: true,
      matchConfidence: "manual",
    },
  };
}
