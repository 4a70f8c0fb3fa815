import { CartesianGrid, Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";

import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/Card";
import { formatDateTime, formatPercent, formatShortDateTime } from "../../lib/format";
import { snapshotCount, type ChartPoint } from "./chartPoints";

export type HistoryChartProps = {
  title: string;
  points: ChartPoint[];
  warning: number;
  critical: number;
  color: string;
  note?: string;
};

export function HistoryChart({ title, points, warning, critical, color, note }: HistoryChartProps) {
  const latest = points.at(-1);
  return (
    <Card>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>
          {note ?? snapshotCount(points.length)}
          {` · dashed: warning ${warning}% / critical ${critical}%`}
        </CardDescription>
      </CardHeader>
      <CardContent>
        {latest === undefined ? (
          <p className="flex h-40 items-center justify-center text-fg-muted">No successful readings yet</p>
        ) : (
          <div
            role="img"
            className="h-40"
            aria-label={`${title} history: ${points.length} snapshots, latest ${formatPercent(latest.value)}`}
          >
            <ResponsiveContainer width="100%" height={160}>
              <LineChart data={points} margin={{ top: 6, right: 8, bottom: 0, left: -18 }}>
                <CartesianGrid stroke="var(--color-line)" vertical={false} />
                <XAxis
                  dataKey="time"
                  type="number"
                  scale="time"
                  domain={["dataMin", "dataMax"]}
                  tickFormatter={(time: number) => formatShortDateTime(new Date(time).toISOString())}
                  minTickGap={40}
                  tick={{ fontSize: 10 }}
                />
                <YAxis domain={[0, 100]} ticks={[0, 50, 100]} unit="%" tick={{ fontSize: 10 }} />
                <ReferenceLine y={warning} stroke="var(--color-status-warning)" strokeDasharray="4 4" />
                <ReferenceLine y={critical} stroke="var(--color-status-critical)" strokeDasharray="4 4" />
                <Tooltip
                  labelFormatter={(time) => formatDateTime(new Date(Number(time)).toISOString())}
                  formatter={(value) => [formatPercent(Number(value)), title]}
                  separator=" "
                />
                <Line
                  type="linear"
                  dataKey="value"
                  stroke={color}
                  strokeWidth={1.5}
                  strokeOpacity={0.5}
                  dot={{ r: 2, fill: color }}
                  activeDot={{ r: 4 }}
                  isAnimationActive={false}
                />
              </LineChart>
            </ResponsiveContainer>
          </div>
        )}
      </CardContent>
    </Card>
  );
}
