import type { StatusCounts } from "../../lib/api";
import type { Tone } from "../../lib/format";

export type FleetBucket = keyof StatusCounts;

export const fleetBuckets: Array<{ key: FleetBucket; label: string; tone: Tone; tooltip: string }> = [
  { key: "healthy", label: "Healthy", tone: "status-good", tooltip: "Live readings within thresholds" },
  { key: "warning", label: "Warning", tone: "status-warning", tooltip: "At least one warning, nothing critical" },
  { key: "critical", label: "Critical", tone: "status-critical", tooltip: "A critical threshold or required service" },
  { key: "unreachable", label: "Unreachable", tone: "status-serious", tooltip: "Last SSH attempt failed" },
  {
    key: "stale",
    label: "Stale",
    tone: "status-stale",
    tooltip: "Last good reading is older than the staleness window",
  },
  { key: "unknown", label: "Unknown", tone: "status-unknown", tooltip: "Never checked, not configured or no data" },
];

export type FleetSegment = { key: FleetBucket; tone: Tone; count: number; percent: number };

// One segment per bucket with servers in it; an empty fleet draws no segment at all.
export function fleetSegments(counts: StatusCounts): FleetSegment[] {
  const sum = fleetBuckets.reduce((total, bucket) => total + (counts[bucket.key] ?? 0), 0) || 1;
  return fleetBuckets
    .filter((bucket) => (counts[bucket.key] ?? 0) > 0)
    .map((bucket) => ({
      key: bucket.key,
      tone: bucket.tone,
      count: counts[bucket.key],
      percent: (counts[bucket.key] / sum) * 100,
    }));
}
