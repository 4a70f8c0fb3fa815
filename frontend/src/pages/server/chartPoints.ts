import type { HealthSampleRecord } from "../../lib/api";

export type ChartPoint = { time: number; value: number };

// Samples with a value and a readable time, oldest first.
export function chartPoints(
  samples: HealthSampleRecord[],
  read: (sample: HealthSampleRecord) => number | null,
): ChartPoint[] {
  const points: ChartPoint[] = [];
  for (const sample of samples) {
    const value = read(sample);
    const time = Date.parse(sample.sampledAt);
    if (typeof value === "number" && Number.isFinite(value) && !Number.isNaN(time)) points.push({ time, value });
  }
  return points.sort((a, b) => a.time - b.time);
}

export function snapshotCount(count: number): string {
  return `${count} manual ${count === 1 ? "snapshot" : "snapshots"}`;
}
