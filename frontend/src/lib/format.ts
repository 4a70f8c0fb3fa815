import type { ServerHealthSummary } from "./api";

export type Tone =
  "status-good" | "status-warning" | "status-serious" | "status-critical" | "status-unknown" | "status-stale";

const dash = "—";

function finite(value: number | null | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

// Building an Intl formatter costs far more than using one, and a table row needs several.
const numberFormats = new Map<number, Intl.NumberFormat>();
let dateTimeFormat: Intl.DateTimeFormat | undefined;
let shortDateTimeFormat: Intl.DateTimeFormat | undefined;
let relativeTimeFormat: Intl.RelativeTimeFormat | undefined;

function number(value: number, maximumFractionDigits: number): string {
  let format = numberFormats.get(maximumFractionDigits);
  if (!format) {
    format = new Intl.NumberFormat(undefined, { maximumFractionDigits });
    numberFormats.set(maximumFractionDigits, format);
  }
  return format.format(value);
}

// A count with its word, singular for exactly one: "1 server", "2 servers", "0 companies".
export function plural(count: number, one: string, many = `${one}s`): string {
  return `${count} ${count === 1 ? one : many}`;
}

const byteUnits = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];

// What a value reads as once written with its unit's decimals.
const rounded = (value: number, unit: number) => (unit === 0 ? Math.round(value) : Math.round(value * 10) / 10);

export function formatBytes(bytes: number | null | undefined): string {
  if (!finite(bytes)) return dash;
  let value = bytes;
  let unit = 0;
  // A value that would read as 1,024 of a unit is one of the next: 1,073,737,728 B is 1 GiB.
  while (Math.abs(rounded(value, unit)) >= 1024 && unit < byteUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${number(value, unit === 0 ? 0 : 1)} ${byteUnits[unit]}`;
}

export function formatPercent(value: number | null | undefined): string {
  return finite(value) ? `${number(value, 1)}%` : dash;
}

export function formatUptime(seconds: number | null | undefined): string {
  if (!finite(seconds)) return dash;
  const total = Math.floor(seconds);
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  if (days > 0) return `${days}d ${hours}h`;
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m`;
  return `${total}s`;
}

export function formatDurationMs(ms: number | null | undefined): string {
  if (!finite(ms)) return dash;
  if (ms < 1000) return `${number(Math.trunc(ms), 0)} ms`;
  return `${number(ms / 1000, 1)} s`;
}

function parseTime(value: string): Date | null {
  const time = new Date(value);
  return Number.isNaN(time.getTime()) ? null : time;
}

export function formatDateTime(value: string | null | undefined): string {
  if (!value) return dash;
  const time = parseTime(value);
  if (!time) return dash;
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
  return dateTimeFormat.format(time);
}

// To the second, where two times a few seconds apart must read apart (runs started one after another).
let preciseDateTimeFormat: Intl.DateTimeFormat | undefined;
export function formatPreciseDateTime(value: string | null | undefined): string {
  const time = value ? parseTime(value) : null;
  if (!time) return dash;
  preciseDateTimeFormat ??= new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "medium" });
  return preciseDateTimeFormat.format(time);
}

export function formatShortDateTime(value: string | null | undefined): string {
  if (!value) return dash;
  const time = parseTime(value);
  if (!time) return dash;
  shortDateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
  return shortDateTimeFormat.format(time);
}

export function formatRelative(value: string | null | undefined, now: Date = new Date()): string {
  if (!value) return "Never";
  const time = parseTime(value);
  if (!time) return "Unknown";
  const seconds = (time.getTime() - now.getTime()) / 1000;
  if (Math.abs(seconds) < 45) return "just now";
  const words = (relativeTimeFormat ??= new Intl.RelativeTimeFormat(undefined, { numeric: "auto" }));
  const minutes = Math.round(seconds / 60);
  if (Math.abs(minutes) < 60) return words.format(minutes, "minute");
  const hours = Math.round(seconds / 3600);
  if (Math.abs(hours) < 24) return words.format(hours, "hour");
  if (Math.abs(seconds) < 2_592_000) return words.format(Math.round(seconds / 86400), "day");
  return formatDateTime(value);
}

export function formatPhpVersion(value: string | null | undefined): string {
  if (value === null || value === undefined) return dash;
  const match = /^php(\d)(\d+)$/.exec(value);
  return match ? `PHP ${match[1]}.${match[2]}` : value;
}

export function thresholdTone(value: number | null | undefined, warning: number, critical: number): Tone {
  if (!finite(value)) return "status-unknown";
  if (value >= critical) return "status-critical";
  if (value >= warning) return "status-warning";
  return "status-good";
}

export function healthReason(health: ServerHealthSummary | null | undefined): string | undefined {
  if (!health) return undefined;
  if (health.lastAttemptSuccessful === false && health.lastError) return health.lastError;
  if (health.status === "healthy" || !health.summary) return undefined;
  return health.summary;
}

const maxReasons = 6;
const maxReasonChars = 300;

// A reason text holds several findings joined by "; ".
export function splitReasons(text: string): { shown: string[]; more: number } {
  const parts = text
    .split("; ")
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .map((part) =>
      Array.from(part).length > maxReasonChars ? `${Array.from(part).slice(0, maxReasonChars).join("")}…` : part,
    );
  return { shown: parts.slice(0, maxReasons), more: Math.max(0, parts.length - maxReasons) };
}
