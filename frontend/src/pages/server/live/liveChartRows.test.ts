import { describe, expect, it } from "vitest";

import { liveChartRows } from "./liveChartRows";

describe("live chart rows", () => {
  it("numbers the samples and keeps missing values as gaps", () => {
    expect(
      liveChartRows([
        { t: 10, cpuPercent: 5, memPercent: 40, netRxBps: 100, netTxBps: 50, diskReadBps: 0, diskWriteBps: 7 },
        { t: 12, cpuPercent: null, memPercent: Number.NaN, netRxBps: "fast" },
      ]),
    ).toEqual([
      { position: 0, t: 10, cpu: 5, mem: 40, rx: 100, tx: 50, read: 0, write: 7 },
      { position: 1, t: 12, cpu: null, mem: null, rx: null, tx: null, read: null, write: null },
    ]);
  });
});
