import { Legend, Line, LineChart, ResponsiveContainer, Tooltip, YAxis } from "recharts";

import { Card, CardContent, CardHeader, CardTitle } from "../../../components/ui/Card";
import { formatPercent } from "../../../lib/format";
import { liveChartRows, type LiveChartRow } from "./liveChartRows";
import { rate } from "./LiveReadings";
import type { LiveSample } from "./liveState";

type Series = { key: keyof LiveChartRow; name: string; color: string };
type ChartSpec = { title: string; series: Series[]; percent: boolean };

const specs: ChartSpec[] = [
  { title: "CPU", percent: true, series: [{ key: "cpu", name: "CPU", color: "var(--color-chart-1)" }] },
  { title: "Memory", percent: true, series: [{ key: "mem", name: "Memory", color: "var(--color-chart-2)" }] },
  {
    title: "Network",
    percent: false,
    series: [
      { key: "rx", name: "In", color: "var(--color-chart-1)" },
      { key: "tx", name: "Out", color: "var(--color-chart-3)" },
    ],
  },
  {
    title: "Disk",
    percent: false,
    series: [
      { key: "read", name: "Read", color: "var(--color-chart-2)" },
      { key: "write", name: "Write", color: "var(--color-chart-3)" },
    ],
  },
];

function LiveChart({ spec, rows }: { spec: ChartSpec; rows: LiveChartRow[] }) {
  const show = (raw: unknown) =>
    raw === null || raw === undefined ? "—" : spec.percent ? formatPercent(Number(raw)) : rate(raw);
  return (
    <Card>
      <CardHeader>
        <CardTitle>{spec.title}</CardTitle>
      </CardHeader>
      <CardContent>
        <div role="img" aria-label={`${spec.title} over the last few minutes`} className="h-36">
          <ResponsiveContainer width="100%" height={144}>
            {/* Room below the plot for the bottom tick's label, which the axis drops when it would
                overflow; the rate labels need the width to stay on one line. */}
            <LineChart data={rows} margin={{ top: 6, right: 8, bottom: 6, left: 0 }}>
              {spec.percent ? (
                <YAxis
                  domain={[0, 100]}
                  ticks={[0, 50, 100]}
                  interval={0}
                  tickFormatter={(n: number) => `${n}%`}
                  tick={{ fontSize: 10 }}
                  width={36}
                />
              ) : (
                <YAxis domain={[0, "auto"]} tickFormatter={(n: number) => rate(n)} tick={{ fontSize: 10 }} width={80} />
              )}
              <Tooltip labelFormatter={() => ""} formatter={(raw, name) => [show(raw), name]} separator=": " />
              {spec.series.length > 1 && <Legend iconSize={8} wrapperStyle={{ fontSize: 11 }} />}
              {spec.series.map((series) => (
                <Line
                  key={series.key}
                  type="monotone"
                  dataKey={series.key}
                  name={series.name}
                  stroke={series.color}
                  strokeWidth={2}
                  dot={false}
                  connectNulls={false}
                  isAnimationActive={false}
                />
              ))}
            </LineChart>
          </ResponsiveContainer>
        </div>
      </CardContent>
    </Card>
  );
}

export function LiveCharts({ samples }: { samples: LiveSample[] }) {
  const rows = liveChartRows(samples);
  return (
    <div className="grid gap-4 md:grid-cols-2">
      {specs.map((spec) => (
        <LiveChart key={spec.title} spec={spec} rows={rows} />
      ))}
    </div>
  );
}
