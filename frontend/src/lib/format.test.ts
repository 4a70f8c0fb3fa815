import { describe, expect, it } from "vitest";

import type { ServerHealthSummary } from "./api";
import {
  formatBytes,
  formatDateTime,
  formatDurationMs,
  formatPercent,
  formatPhpVersion,
  formatRelative,
  formatShortDateTime,
  formatUptime,
  healthReason,
  plural,
  splitReasons,
  thresholdTone,
} from "./format";

// The unit tests run with an English locale (the node default here), as the edge cases are written.
describe("formatters", () => {
  it.each([
    [formatBytes, 1023, "1,023 B"],
    [formatBytes, 1024, "1 KiB"],
    [formatBytes, 1536, "1.5 KiB"],
    [formatBytes, 1024 ** 3 * 2.25, "2.3 GiB"],
    [formatBytes, 1024 ** 6, "1,024 PiB"],
    // Just under a unit step, a value that rounds to 1,024 is written in the next unit.
    [formatBytes, 1_073_737_728, "1 GiB"],
    [formatBytes, 1024 * 1024 - 1, "1 MiB"],
    [formatBytes, 1024 * 1023.9, "1,023.9 KiB"],
    [formatBytes, 1024 ** 5 * 1023.99, "1,024 PiB"],
    [formatBytes, Number.NaN, "—"],
    [formatBytes, null, "—"],
    [formatPercent, 12.345, "12.3%"],
    [formatPercent, 50, "50%"],
    [formatPercent, Number.POSITIVE_INFINITY, "—"],
    [formatUptime, 90_061, "1d 1h"],
    [formatUptime, 3_600, "1h 0m"],
    [formatUptime, 125.9, "2m"],
    [formatUptime, 59, "59s"],
    [formatUptime, undefined, "—"],
    [formatDurationMs, 999, "999 ms"],
    [formatDurationMs, 1_250, "1.3 s"],
    [formatDurationMs, 2_000, "2 s"],
    [formatDurationMs, null, "—"],
  ] as Array<[(value: number | null | undefined) => string, number | null | undefined, string]>)(
    "%o of %o is %o",
    (format, value, text) => {
      expect(format(value)).toBe(text);
    },
  );

  it.each<[number, string]>([
    [0, "0 companies"],
    [1, "1 company"],
    [2, "2 companies"],
  ])("plural of %i", (count, text) => expect(plural(count, "company", "companies")).toBe(text));

  it("plural adds an s by default", () =>
    expect([plural(1, "server"), plural(3, "server")]).toEqual(["1 server", "3 servers"]));

  it.each([
    ["php83", "PHP 8.3"],
    ["php710", "PHP 7.10"],
    ["php8", "php8"],
    ["PHP 8.2", "PHP 8.2"],
    [null, "—"],
  ])("formatPhpVersion(%o) is %o", (value, text) => {
    expect(formatPhpVersion(value)).toBe(text);
  });

  it("writes relative times by their distance from now", () => {
    const now = new Date("2026-06-01T12:00:00.000Z");
    const ago = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();
    expect(formatRelative(null, now)).toBe("Never");
    expect(formatRelative("yesterday-ish", now)).toBe("Unknown");
    expect(formatRelative(ago(44), now)).toBe("just now");
    expect(formatRelative(ago(-44), now)).toBe("just now");
    expect(formatRelative(ago(50 * 60), now)).toBe("50 minutes ago");
    expect(formatRelative(ago(3 * 3600), now)).toBe("3 hours ago");
    expect(formatRelative(ago(30 * 3600), now)).toBe("yesterday");
    expect(formatRelative(ago(-2 * 3600), now)).toBe("in 2 hours");
    expect(formatRelative(ago(40 * 86400), now)).toBe(formatDateTime(ago(40 * 86400)));
    expect(formatDateTime(ago(40 * 86400))).toMatch(/Apr 22, 2026/);
  });

  it("reuses its Intl formatters from one value to the next, as a table renders many", () => {
    // Counting subclasses in place of the three constructors; what they build still works.
    const kinds = ["NumberFormat", "DateTimeFormat", "RelativeTimeFormat"] as const;
    const intl = Intl as unknown as Record<string, new (...args: unknown[]) => object>;
    const originals = kinds.map((kind) => intl[kind]);
    const built = kinds.map(() => 0);
    kinds.forEach((kind, index) => {
      intl[kind] = class extends originals[index] {
        constructor(...args: unknown[]) {
          super(...args);
          built[index] += 1;
        }
      };
    });
    try {
      const now = new Date("2026-06-01T12:00:00.000Z");
      for (let row = 0; row < 50; row += 1) {
        const at = new Date(now.getTime() - row * 3_600_000).toISOString();
        formatPercent(row + 0.25);
        formatBytes(row * 5000);
        formatDurationMs(row * 100);
        formatDateTime(at);
        formatShortDateTime(at);
        formatRelative(at, now);
      }
      // At most one of each kind per set of options, however many values.
      expect(built.every((count) => count <= 2)).toBe(true);
    } finally {
      kinds.forEach((kind, index) => (intl[kind] = originals[index]));
    }
  });

  it("writes nothing it cannot parse as a date", () => {
    expect(formatDateTime("not a time")).toBe("—");
    expect(formatDateTime(undefined)).toBe("—");
    expect(formatShortDateTime("2026-03-05T09:07:00Z")).toMatch(/Mar 5/);
  });
});

describe("thresholdTone", () => {
  it.each([
    [null, "status-unknown"],
    [79.9, "status-good"],
    [80, "status-warning"],
    [94.9, "status-warning"],
    [95, "status-critical"],
    [130, "status-critical"],
  ])("%o with 80/95 is %s", (value, tone) => {
    expect(thresholdTone(value, 80, 95)).toBe(tone);
  });
});

describe("healthReason", () => {
  const base: ServerHealthSummary = {
    status: "warning",
    stale: false,
    neverChecked: false,
    lastCheckedAt: null,
    lastSuccessAt: null,
    lastAttemptSuccessful: true,
    lastErrorKind: null,
    lastError: null,
    cpuPercent: null,
    memPercent: null,
    rootPercent: null,
    uptimeSeconds: null,
    load1: null,
    cpuCount: null,
    summary: "Memory 91%",
  };

  it.each([
    [
      "a failed attempt gives its error",
      { status: "unreachable", lastAttemptSuccessful: false, lastError: "Connection refused" },
      "Connection refused",
    ],
    [
      "a failed attempt without an error falls back to the summary",
      { status: "unknown", lastAttemptSuccessful: false },
      "Memory 91%",
    ],
    ["healthy gives nothing", { status: "healthy", summary: "All good" }, undefined],
    ["an empty summary gives nothing", { summary: "" }, undefined],
    ["otherwise the summary", {}, "Memory 91%"],
  ] as Array<[string, Partial<ServerHealthSummary>, string | undefined]>)("%s", (_name, change, reason) => {
    expect(healthReason({ ...base, ...change })).toBe(reason);
  });

  it("gives nothing without a summary object", () => {
    expect(healthReason(null)).toBeUndefined();
  });
});

describe("splitReasons", () => {
  it("splits at '; ', trims and drops empty parts", () => {
    expect(splitReasons("CPU 97% ;  ; Disk 91%")).toEqual({ shown: ["CPU 97%", "Disk 91%"], more: 0 });
  });

  it("shows six and counts the rest", () => {
    const text = ["a", "b", "c", "d", "e", "f", "g"].join("; ");
    expect(splitReasons(text)).toEqual({ shown: ["a", "b", "c", "d", "e", "f"], more: 1 });
  });

  it("cuts a long part to 300 characters and an ellipsis", () => {
    const { shown } = splitReasons(`${"é".repeat(301)}; short`);
    expect(Array.from(shown[0])).toHaveLength(301);
    expect(shown[0].endsWith("é…")).toBe(true);
    expect(splitReasons("x".repeat(300)).shown[0]).toBe("x".repeat(300));
  });
});
