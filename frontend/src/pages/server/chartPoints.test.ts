import { describe, expect, it } from "vitest";

import { sampleRecord } from "../../test/serverFixture";
import { chartPoints, snapshotCount } from "./chartPoints";

describe("chart points", () => {
  it("keeps samples with a value and a readable time, oldest first", () => {
    const samples = [
      sampleRecord("c", "2026-03-03T10:00:00Z", { cpuPercent: 30 }),
      sampleRecord("x", "not a time", { cpuPercent: 99 }),
      sampleRecord("b", "2026-03-02T10:00:00Z", { cpuPercent: null }),
      sampleRecord("n", "2026-03-02T11:00:00Z", { cpuPercent: Number.NaN }),
      sampleRecord("a", "2026-03-01T10:00:00Z", { cpuPercent: 0 }),
    ];
    expect(chartPoints(samples, (sample) => sample.cpuPercent)).toEqual([
      { time: Date.parse("2026-03-01T10:00:00Z"), value: 0 },
      { time: Date.parse("2026-03-03T10:00:00Z"), value: 30 },
    ]);
  });

  it.each([
    [0, "0 manual snapshots"],
    [1, "1 manual snapshot"],
    [2, "2 manual snapshots"],
  ])("%i reads %s", (count, text) => expect(snapshotCount(count)).toBe(text));
});
