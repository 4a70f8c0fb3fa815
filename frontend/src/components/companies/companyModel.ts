import { z } from "zod";

import type { AccountStatus, DizozAccount, ServerListItem } from "../../lib/api";
import type { Tone } from "../../lib/format";
import { plainMessages } from "../../lib/validation";

export const companyColours = [
  "#6366f1",
  "#2a78d6",
  "#1baf7a",
  "#eda100",
  "#eb6834",
  "#e87ba4",
  "#8b5cf6",
  "#64748b",
] as const;

const statusMeta: Record<string, { label: string; tone: Tone }> = {
  active: { label: "Connected", tone: "status-good" },
  pending: { label: "Pending", tone: "status-unknown" },
  auth_failed: { label: "Token rejected", tone: "status-critical" },
  error: { label: "Sync error", tone: "status-serious" },
  disconnected: { label: "Disconnected", tone: "status-unknown" },
} satisfies Record<AccountStatus, { label: string; tone: Tone }>;

export function companyStatusMeta(status: string): { label: string; tone: Tone } {
  return statusMeta[status] ?? { label: status, tone: "status-unknown" };
}

export const nameRule = z.string().trim().min(1, "Enter a company name.").max(80, "Use at most 80 characters.");

export const colourRule = z.string().regex(/^(#[0-9a-fA-F]{6})?$/, "Pick a colour.");

export const iconRule = z.string().max(4, "Up to 4 characters.");

export const tokenRule = z
  .string()
  .trim()
  .min(20, "That looks too short for a Dizoz API token.")
  .max(4096)
  .refine((token) => !/\s/.test(token), "The token must not contain spaces or line breaks.")
  .refine((token) => !/^bearer/i.test(token), "Paste only the token, without the 'Bearer' prefix.");

// The first failing rule's message, or the checked value.
export function check<T>(rule: z.ZodType<T>, value: unknown): { ok: true; value: T } | { ok: false; message: string } {
  const parsed = rule.safeParse(value, { error: plainMessages });
  if (parsed.success) return { ok: true, value: parsed.data };
  return { ok: false, message: parsed.error.issues[0]?.message ?? "Invalid" };
}

const countedServers = (servers: ServerListItem[]) =>
  servers.filter((server) => server.dizozState === "active" && !server.revoked);

// Account id -> the `lastSyncAt` of the sync that a token replacement made in this window followed.
export type ReplacedTokens = ReadonlyMap<string, string | null>;

const noReplacements: ReplacedTokens = new Map();

export type SyncOutcome = { status: string | null; error: string | null };

// What is still true of the last sync. Replacing a token leaves the sync's columns as they were, so
// a failure from before the new token would stand beside "Connected" until the next sync. A failed
// sync always leaves the account auth_failed or error, so "active" after one means a new token (or a
// passed test) came since; a partial sync's errors are known to be outdated only from the
// replacement made here.
export function currentSyncOutcome(account: DizozAccount, replaced: ReplacedTokens = noReplacements): SyncOutcome {
  const replacedSince = replaced.has(account.id) && replaced.get(account.id) === account.lastSyncAt;
  const failedBeforeActive = account.lastSyncStatus === "failed" && account.status === "active";
  if (replacedSince || failedBeforeActive) return { status: null, error: null };
  return { status: account.lastSyncStatus, error: account.lastSyncError };
}

export type Severity = { rank: 0 | 1 | 2; issues: number };

export function companySeverity(
  account: DizozAccount,
  servers: ServerListItem[],
  sync: SyncOutcome = currentSyncOutcome(account),
): Severity {
  const checked = countedServers(servers).filter((server) => !server.health.neverChecked);
  const crit = checked.filter(
    (server) => server.health.status === "critical" || server.health.status === "unreachable",
  ).length;
  const warn = checked.filter((server) => server.health.status === "warning").length;
  const bad = account.status === "auth_failed" || account.status === "error" || sync.status === "failed";
  if (bad || crit > 0) return { rank: 0, issues: bad ? crit + 1 : crit };
  if (warn > 0 || sync.status === "partial") return { rank: 1, issues: warn };
  return { rank: 2, issues: 0 };
}

const collator = new Intl.Collator();

export type CompanyEntry = { account: DizozAccount; servers: ServerListItem[]; severity: Severity; sync: SyncOutcome };

export function sortCompanies(
  accounts: DizozAccount[],
  servers: ServerListItem[],
  replaced: ReplacedTokens = noReplacements,
): CompanyEntry[] {
  return accounts
    .map((account) => {
      const own = servers.filter((server) => server.accountId === account.id);
      const sync = currentSyncOutcome(account, replaced);
      return { account, servers: own, severity: companySeverity(account, own, sync), sync };
    })
    .sort(
      (a, b) =>
        a.severity.rank - b.severity.rank ||
        b.severity.issues - a.severity.issues ||
        collator.compare(a.account.displayName, b.account.displayName),
    );
}

export type HealthBucket = "healthy" | "warning" | "critical" | "unreachable" | "unknown" | "stale";

export const healthBuckets: Array<{ key: HealthBucket; tone: Tone }> = [
  { key: "healthy", tone: "status-good" },
  { key: "warning", tone: "status-warning" },
  { key: "critical", tone: "status-critical" },
  { key: "unreachable", tone: "status-serious" },
  { key: "unknown", tone: "status-unknown" },
  { key: "stale", tone: "status-stale" },
];

function bucketOf(server: ServerListItem): HealthBucket {
  const { health } = server;
  if (health.neverChecked) return "unknown";
  if (health.stale && health.status !== "unreachable" && health.status !== "unknown") return "stale";
  return health.status;
}

export function companyHealthBar(
  servers: ServerListItem[],
): Array<{ key: HealthBucket; tone: Tone; count: number; percent: number }> {
  const counted = countedServers(servers);
  const total = counted.length || 1;
  return healthBuckets.map((bucket) => {
    const count = counted.filter((server) => bucketOf(server) === bucket.key).length;
    return { ...bucket, count, percent: (count / total) * 100 };
  });
}

export function companyInitials(account: DizozAccount): string {
  return account.icon || account.displayName.slice(0, 2).toUpperCase();
}
