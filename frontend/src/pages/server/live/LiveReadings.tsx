import { Cpu } from "lucide-react";
import { lazy, Suspense, useState } from "react";

import { Skeleton } from "../../../components/ui/Feedback";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../../components/ui/Card";
import { cn } from "../../../components/ui/cn";
import { Segmented } from "../../../components/ui/Segmented";
import type { Thresholds } from "../../../lib/api";
import { formatBytes, formatPercent, thresholdTone, type Tone } from "../../../lib/format";
import { TableHead } from "../TableHead";
import type { LiveSample } from "./liveState";

const processOrders = [
  { value: "cpu", label: "By CPU" },
  { value: "memory", label: "By memory" },
] as const;

// The charting library is its own script, fetched when the first readings are drawn.
const LiveCharts = lazy(() => import("./LiveCharts").then((module) => ({ default: module.LiveCharts })));

export type ProcessGroup = { name: string; count: number; cpu: number | null; mem: number | null };

const counted = new Intl.NumberFormat("en-US");

// What the lists count when the server had more processes than one reading holds.
export function processesCutNote(sample: LiveSample | undefined): string | null {
  const cut = sample?.processesCut as { listed?: unknown; leftOut?: unknown } | null | undefined;
  if (!cut || !finite(cut.listed) || !finite(cut.leftOut)) return null;
  return (
    `Only ${counted.format(cut.listed)} of ${counted.format(cut.listed + cut.leftOut)} processes fit in one reading; ` +
    "the lists count those using the most CPU, then memory."
  );
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function rate(value: unknown): string {
  return finite(value) ? `${formatBytes(value)}/s` : "—";
}

// The sample's own core count, else the one the server reported, else unknown.
export function liveCores(sample: LiveSample | undefined, cpuCount: number | null): number | null {
  const perCore = Array.isArray(sample?.perCore) ? (sample.perCore as unknown[]) : [];
  if (perCore.length > 0) return perCore.length;
  return cpuCount;
}

export type Tile = { label: string; value: string; second?: string; tone?: Tone };

export function liveTiles(sample: LiveSample | undefined, cores: number | null, t: Thresholds): Tile[] {
  const s = sample ?? { t: 0 };
  const cpu = finite(s.cpuPercent) ? s.cpuPercent : null;
  const mem = finite(s.memPercent) ? s.memPercent : null;
  const load1 = finite(s.load1) ? s.load1 : null;
  const cpuSecond =
    finite(s.iowaitPercent) && s.iowaitPercent > 0
      ? `iowait ${formatPercent(s.iowaitPercent)}`
      : cores !== null
        ? `${cores} cores`
        : undefined;
  const memSecond =
    finite(s.memUsed) && finite(s.memTotal) && s.memTotal > 0
      ? `${formatBytes(s.memUsed)} of ${formatBytes(s.memTotal)}`
      : undefined;
  return [
    {
      label: "CPU",
      value: formatPercent(cpu),
      second: cpuSecond,
      tone: thresholdTone(cpu, t.cpuWarning, t.cpuCritical),
    },
    {
      label: "Memory",
      value: formatPercent(mem),
      second: memSecond,
      tone: thresholdTone(mem, t.memoryWarning, t.memoryCritical),
    },
    {
      label: "Load (1 min)",
      value: load1 === null ? "—" : load1.toFixed(2),
      second: load1 !== null && cores ? `${(load1 / cores).toFixed(2)}× cores` : undefined,
    },
    { label: "Network", value: `↓ ${rate(s.netRxBps)}`, second: `↑ ${rate(s.netTxBps)}` },
    { label: "Disk", value: `R ${rate(s.diskReadBps)}`, second: `W ${rate(s.diskWriteBps)}` },
  ];
}

function TileCard({ tile }: { tile: Tile }) {
  return (
    <Card>
      <CardContent className="flex flex-col gap-0.5 pt-3">
        <span className="text-xs text-fg-muted">{tile.label}</span>
        <span
          className={cn("text-lg font-semibold tabular-nums", tile.tone && `tone-${tile.tone}`)}
          style={tile.tone ? { color: "var(--tone)" } : undefined}
        >
          {tile.value}
        </span>
        {tile.second && <span className="text-xs text-fg-secondary">{tile.second}</span>}
      </CardContent>
    </Card>
  );
}

function PerCore({ sample, t }: { sample: LiveSample | undefined; t: Thresholds }) {
  const perCore = Array.isArray(sample?.perCore) ? (sample.perCore as unknown[]).filter(finite) : [];
  return (
    <Card>
      <CardHeader>
        <CardTitle>Per core</CardTitle>
        <CardDescription>{sample ? `${perCore.length} logical CPUs` : "Waiting for data…"}</CardDescription>
      </CardHeader>
      <CardContent className="grid grid-cols-[repeat(auto-fill,minmax(64px,1fr))] gap-2">
        {perCore.map((value, index) => (
          <div
            key={index}
            aria-label={`Core ${index}: ${formatPercent(value)}`}
            className="rounded-md bg-surface-2 p-1.5 text-xs"
          >
            <div className="flex justify-between text-fg-muted">
              <span>{index}</span>
              <span className="tabular-nums text-fg">{Math.round(value)}%</span>
            </div>
            <div className="mt-1 h-1 overflow-hidden rounded-full bg-surface-3">
              <div
                className={`h-full rounded-full tone-${thresholdTone(value, t.cpuWarning, t.cpuCritical)}`}
                style={{ width: `${Math.min(100, Math.max(2, value))}%`, background: "var(--tone)" }}
              />
            </div>
          </div>
        ))}
      </CardContent>
    </Card>
  );
}

function TopProcesses({ sample }: { sample: LiveSample | undefined }) {
  const [byMemory, setByMemory] = useState(false);
  const list = sample?.[byMemory ? "topMem" : "topCpu"];
  const groups = Array.isArray(list) ? (list as ProcessGroup[]) : [];
  const cutNote = processesCutNote(sample);
  return (
    <Card>
      <CardHeader>
        <div className="flex items-center justify-between gap-2">
          <CardTitle className="flex items-center gap-1.5">
            <Cpu className="size-4" aria-hidden />
            Top processes
          </CardTitle>
          <Segmented
            label="Order processes"
            small
            value={byMemory ? "memory" : "cpu"}
            options={processOrders}
            onValueChange={(order) => setByMemory(order === "memory")}
          />
        </div>
        <CardDescription>Grouped by name. CPU is % of one core over the last interval.</CardDescription>
        {cutNote && <p className="text-xs text-fg-secondary">{cutNote}</p>}
      </CardHeader>
      <CardContent>
        {groups.length === 0 ? (
          <p className="text-fg-muted">Waiting for the next sample…</p>
        ) : (
          <table className="w-full text-left">
            <TableHead headings={["Process", "CPU", "Memory"]} />
            <tbody>
              {groups.map((group, index) => (
                <tr key={`${group.name}-${index}`} className="border-t border-line">
                  <td className="px-2 py-1.5">
                    <span className="font-mono text-xs">{group.name}</span>
                    {group.count > 1 && <span className="ml-1 text-xs text-fg-muted">{`×${group.count}`}</span>}
                  </td>
                  <td className="px-2 py-1.5 tabular-nums">{formatPercent(group.cpu)}</td>
                  <td className="px-2 py-1.5 tabular-nums">{formatPercent(group.mem)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </CardContent>
    </Card>
  );
}

export function LiveReadings({
  samples,
  cpuCount,
  t,
}: {
  samples: LiveSample[];
  cpuCount: number | null;
  t: Thresholds;
}) {
  const latest = samples.at(-1);
  const tiles = liveTiles(latest, liveCores(latest, cpuCount), t);
  return (
    <>
      <div className="grid grid-cols-2 gap-3 md:grid-cols-5">
        {tiles.map((tile) => (
          <TileCard key={tile.label} tile={tile} />
        ))}
      </div>
      <Suspense fallback={<Skeleton className="h-72 w-full" />}>
        <LiveCharts samples={samples} />
      </Suspense>
      <PerCore sample={latest} t={t} />
      <TopProcesses sample={latest} />
    </>
  );
}
