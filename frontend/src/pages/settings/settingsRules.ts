import { z } from "zod";

import type { AppSettings, Thresholds } from "../../lib/api";
import { plainMessages } from "../../lib/validation";

const percent = z.number().min(1).max(100);
const whole = (min: number, max: number, messages: { min?: string; max?: string } = {}) =>
  z.number().int().min(min, messages.min).max(max, messages.max);

export type SettingsField = keyof Thresholds | Exclude<keyof AppSettings, "thresholds">;

// The names the page gives the fields, so a refusal can say which one it is about.
export const settingsLabels: Record<SettingsField, string> = {
  cpuWarning: "CPU warning",
  cpuCritical: "CPU critical",
  memoryWarning: "Memory warning",
  memoryCritical: "Memory critical",
  diskWarning: "Disk warning",
  diskCritical: "Disk critical",
  inodeWarning: "Inode warning",
  inodeCritical: "Inode critical",
  swapAdvisory: "Swap advisory",
  swapCritical: "Swap critical",
  loadPerCoreAdvisory: "Load per core advisory",
  concurrency: "Concurrent SSH checks (1–10)",
  staleAfterHours: "Stale after",
  sshConnectTimeoutSecs: "SSH connect timeout",
  sshCommandTimeoutSecs: "Diagnostics timeout",
  theme: "Theme",
  onboardingCompleted: "Setup wizard",
  autoCheckUpdates: "Check for updates automatically",
  preferredTerminal: "Terminal app",
};

type Rule = { field: SettingsField; read: (settings: AppSettings) => unknown; schema: z.ZodType };

const threshold = (key: keyof Thresholds, schema: z.ZodType): Rule => ({
  field: key,
  read: (settings) => settings.thresholds[key],
  schema,
});
const field = (key: Exclude<keyof AppSettings, "thresholds">, schema: z.ZodType): Rule => ({
  field: key,
  read: (settings) => settings[key],
  schema,
});

// Checked in this order; the first failure is the one shown.
const rules: Rule[] = [
  threshold("cpuWarning", percent),
  threshold("cpuCritical", percent),
  threshold("memoryWarning", percent),
  threshold("memoryCritical", percent),
  threshold("diskWarning", percent),
  threshold("diskCritical", percent),
  threshold("swapAdvisory", percent),
  threshold("swapCritical", percent.nullable()),
  threshold("inodeWarning", percent),
  threshold("inodeCritical", percent),
  threshold("loadPerCoreAdvisory", z.number().min(0.1).max(100)),
  field("concurrency", whole(1, 10, { min: "At least 1", max: "At most 10" })),
  field("staleAfterHours", whole(1, 8760)),
  field("sshConnectTimeoutSecs", whole(3, 30)),
  field("sshCommandTimeoutSecs", whole(5, 60)),
  field("theme", z.enum(["system", "light", "dark"])),
  field("onboardingCompleted", z.boolean()),
  field("autoCheckUpdates", z.boolean()),
  field("preferredTerminal", z.string().min(1)),
];

const pairs: Array<{ label: string; warning: keyof Thresholds; critical: keyof Thresholds }> = [
  { label: "CPU", warning: "cpuWarning", critical: "cpuCritical" },
  { label: "Memory", warning: "memoryWarning", critical: "memoryCritical" },
  { label: "Disk", warning: "diskWarning", critical: "diskCritical" },
  { label: "Inode", warning: "inodeWarning", critical: "inodeCritical" },
];

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The first rule the settings break: the field it is about, its message beside that field, and the
// message on top of the page, which names the field. Null when the settings may be saved.
export type BrokenRule = { field: SettingsField; message: string; summary: string };

export function firstSettingsProblem(settings: AppSettings): BrokenRule | null {
  for (const rule of rules) {
    const checked = rule.schema.safeParse(rule.read(settings), { error: plainMessages });
    if (!checked.success) {
      const message = checked.error.issues[0]?.message ?? "Invalid settings";
      return { field: rule.field, message, summary: `${settingsLabels[rule.field]}: ${message}` };
    }
  }
  for (const pair of pairs) {
    const warning = settings.thresholds[pair.warning];
    const critical = settings.thresholds[pair.critical];
    if (isNumber(warning) && isNumber(critical) && warning >= critical) {
      const message = `${pair.label} warning must be lower than critical.`;
      return { field: pair.warning, message, summary: message };
    }
  }
  return null;
}
