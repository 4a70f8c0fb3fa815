// What ssh authenticates with when nothing names a key: its default key files, and the keys of an
// agent when one runs. Which of them exist is known only to ssh at connection time.
export const DEFAULT_IDENTITY_TEXT = "ssh's default keys (~/.ssh/id_*) or a running agent";

const SHOWN_IDENTITY_FILES = 2;

// The first identity files and how many more; ssh's defaults when none is named.
export function identityFilesText(files: string[] | null | undefined): string {
  const all = files ?? [];
  if (all.length === 0) return "default keys";
  const more = all.length - SHOWN_IDENTITY_FILES;
  return `${all.slice(0, SHOWN_IDENTITY_FILES).join(", ")}${more > 0 ? ` +${more}` : ""}`;
}

// The identity column of a discovered alias: its files, whether only they count, and its agent.
export function aliasIdentityText(alias: {
  identityFiles?: string[] | null;
  identitiesOnly?: boolean | null;
  identityAgent?: string | null;
}): string {
  // The core lists only keys ssh will offer; none means ssh's defaults, none of which exists.
  const files = identityFilesText(alias.identityFiles);
  return `${alias.identitiesOnly ? "only " : ""}${files}${alias.identityAgent ? ` · agent ${alias.identityAgent}` : ""}`;
}
