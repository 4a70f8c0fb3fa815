import { z } from "zod";

import type { DizozAccount, ServerListItem } from "../../lib/api";
import type { Tone } from "../../lib/format";
import { plainMessages } from "../../lib/validation";

export const companyColours = ["#6366f1", "#2a78d6", "#1baf7a", "#eda100", "#eb6834", "#e87ba4", "#8b5cf6", "#64748b"] as const;

const statusMeta: Record<string, { label: string; tone: Tone }> = {
  active: { label: "Connected", tone: "status-good" },
  pending: { label: "Pending", tone: "status-unknown" },
  auth_failed: { label: "Token rejected", tone: "status-critical" },
  error: { label: "Sync error", tone: "status-serious" },
  disconnected: { label: "Disconnected", tone: "status-unknown" },
};

export function companyStatusMeta(status: string): { label: string; tone: Tone } {
  return statusMeta[status] ?? { label: status, tone: "status-unknown" };
}

export const nameRule = z
  .string()
  .trim()
  .min(1, "Enter a company name.")
  .max(80, "Use at most 80 characters.");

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

const countedServers = (servers: ServerListItem[]) => servers.filter((server) => server.dizozState === "active" && !server.revoked);

export type Severity = { rank: 0 | 1 | 2; issues: number };

export function companySeverity(account: DizozAccount, servers: ServerListItem[]): Severity {
  const checked = countedServers(servers).filter((server) => !server.health.neverChecked);
  const crit = checked.filter((server) => server.health.status === "critical" || server.health.status === "unreachable").length;
  const warn = checked.filter((server) => server.health.status === "warning").length;
  const bad = account.status === "auth_failed" || account.status === "error" || account.lastSyncStatus === "failed";
  if (bad || crit > 0) return { rank: 0, issues: bad ? crit + 1 : crit };
  if (warn > 0 || account.lastSyncStatus === "partial") return { rank: 1, issues: warn };
  return { rank: 2, issues: 0 };
}

const collator = new Intl.Collator();

export function sortCompanies(accounts: DizozAccount[], servers: ServerListItem[]): Array<{ account: DizozAccount; servers: ServerListItem[]; severity: Severity }> {
  return accounts
    .map((account) => {
      const own = servers.filter((server) => server.accountId === account.id);
      return { account, servers: own, severity: companySeverity(account, own) };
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

export function companyHealthBar(servers: ServerListItem[]): Array<{ key: HealthBucket; tone: Tone; count: number; percent: number }> {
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
