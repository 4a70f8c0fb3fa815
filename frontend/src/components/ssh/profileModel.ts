import { z } from "zod";

import type { ConnectionProfile } from "../../lib/api";
import { plainMessages } from "../../lib/validation";

export function connectionProfileLabel(profile: Pick<ConnectionProfile, "username" | "address" | "port">): string {
  return `${profile.username ? `${profile.username}@` : ""}<${profile.address} IP>${profile.port ? `:${profile.port}` : ""}`;
}

const trimmed = () => z.string().trim();

export const profileRules = z.object({
  name: trimmed().min(1, "Give the profile a name.").max(60, "Use at most 60 characters."),
  username: trimmed().regex(/^$|^(?!-)[A-Za-z0-9_.-]{1,64}$/, "Letters, digits, '_', '-' and '.' only."),
  port: trimmed()
    .transform((port) => (port === "" ? undefined : port))
    .pipe(z.coerce.number<string>().int().min(1, "1-65535").max(65535, "1-65535").optional()),
  identityFile: trimmed()
    .regex(/^$|^(\/|~\/)/, "Use an absolute path or ~/…")
    .refine((path) => !path.startsWith("-"), "Invalid path."),
  jumpHost: trimmed().regex(
    /^$|^[A-Za-z0-9._@:[\]][A-Za-z0-9._@:[\],-]*$/,
    "Use [user@]host[:port] or a trusted alias.",
  ),
  address: z.enum(["public", "private"]),
});

export type ProfileForm = z.input<typeof profileRules>;
export type ProfileField = keyof ProfileForm;

// The first failing message per field, or the request fields ready to send.
export function checkProfile(form: ProfileForm):
  | {
      ok: true;
      value: {
        name: string;
        username: string | null;
        port: number | null;
        identityFile: string | null;
        jumpHost: string | null;
        address: "public" | "private";
      };
    }
  | { ok: false; errors: Partial<Record<ProfileField, string>> } {
  const parsed = profileRules.safeParse(form, { error: plainMessages });
  if (!parsed.success) {
    const errors: Partial<Record<ProfileField, string>> = {};
    for (const issue of parsed.error.issues) {
      const field = issue.path[0] as ProfileField;
      errors[field] ??= issue.message;
    }
    return { ok: false, errors };
  }
  const value = parsed.data;
  return {
    ok: true,
    value: {
      name: value.name,
      username: value.username || null,
      port: value.port ?? null,
      identityFile: value.identityFile || null,
      jumpHost: value.jumpHost || null,
      address: value.address,
    },
  };
}
