import { z } from "zod";

import type { AppSettings, Thresholds } from "../../lib/api";
import { plainMessages } from "../../lib/validation";

const percent = z.number().min(1).max(100);
const whole = (min: number, max: number, messages: { min?: string; max?: string } = {}) =>
  z.number().int().min(min, messages.min).max(max, messages.max);

type Rule = { read: (settings: AppSettings) => unknown; schema: z.ZodType };

const threshold = (key: keyof Thresholds, schema: z.ZodType): Rule => ({
  read: (settings) => settings.thresholds[key],
  schema,
});
const field = (key: keyof AppSettings, schema: z.ZodType): Rule => ({ read: (settings) => settings[key], schema });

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

// The message of the first rule the settings break, or null when they may be saved.
export function firstSettingsProblem(settings: AppSettings): string | null {
  for (const rule of rules) {
    const checked = rule.schema.safeParse(rule.read(settings), { error: plainMessages });
    if (!checked.success) return checked.error.issues[0]?.message ?? "Invalid settings";
  }
  for (const pair of pairs) {
    const warning = settings.thresholds[pair.warning];
    const critical = settings.thresholds[pair.critical];
    if (isNumber(warning) && isNumber(critical) && warning >= critical) {
      return `${pair.label} warning must be lower than critical.`;
    }
  }
  return null;
}
