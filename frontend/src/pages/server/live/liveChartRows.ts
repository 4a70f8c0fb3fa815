import type { LiveSample } from "./liveState";

export type LiveChartRow = {
  position: number;
  t: number;
  cpu: number | null;
  mem: number | null;
  rx: number | null;
  tx: number | null;
  read: number | null;
  write: number | null;
};

const value = (raw: unknown): number | null => (typeof raw === "number" && Number.isFinite(raw) ? raw : null);

// Missing values stay null so the charts leave a gap instead of joining across it.
export function liveChartRows(samples: LiveSample[]): LiveChartRow[] {
  return samples.map((sample, position) => ({
    position,
    t: sample.t,
    cpu: value(sample.cpuPercent),
    mem: value(sample.memPercent),
    rx: value(sample.netRxBps),
    tx: value(sample.netTxBps),
    read: value(sample.diskReadBps),
    write: value(sample.diskWriteBps),
  }));
}
