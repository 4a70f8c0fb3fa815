import { ErrorCard } from "../../components/States";
import { StatusBadge } from "../../components/StatusPieces";
import { Badge } from "../../components/ui/Badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/Card";
import { Skeleton } from "../../components/ui/Feedback";
import type { HealthSampleRecord, Thresholds } from "../../lib/api";
import { formatDateTime, formatPercent } from "../../lib/format";
import { errorKindLabels } from "../../lib/labels";
import { useServerHistory } from "../../lib/queries";
import { chartPoints } from "./chartPoints";
import { HistoryChart } from "./HistoryChart";
import { TableHead } from "./TableHead";
import { useThresholds } from "../../lib/thresholds";

const charts = (t: Thresholds) => [
  {
    title: "CPU",
    color: "var(--color-chart-1)",
    read: (sample: HealthSampleRecord) => sample.cpuPercent,
    warning: t.cpuWarning,
    critical: t.cpuCritical,
    note: "1-second snapshots at check time, not sustained load",
  },
  {
    title: "Memory",
    color: "var(--color-chart-2)",
    read: (sample: HealthSampleRecord) => sample.memPercent,
    warning: t.memoryWarning,
    critical: t.memoryCritical,
  },
  {
    title: "Root disk",
    color: "var(--color-chart-3)",
    read: (sample: HealthSampleRecord) => sample.rootPercent,
    warning: t.diskWarning,
    critical: t.diskCritical,
  },
];

export function HistoryTab({ serverId }: { serverId: string }) {
  const history = useServerHistory(serverId);
  const t = useThresholds();
  if (history.isPending) return <Skeleton className="h-64 w-full" />;
  if (history.isError) return <ErrorCard error={history.error} onRetry={() => history.refetch()} />;
  const { successful, failures } = history.data;

  return (
    <div className="flex flex-col gap-4">
      <div className="grid gap-4 lg:grid-cols-3">
        {charts(t).map((chart) => (
          <HistoryChart
            key={chart.title}
            title={chart.title}
            color={chart.color}
            points={chartPoints(successful, chart.read)}
            warning={chart.warning}
            critical={chart.critical}
            note={chart.note}
          />
        ))}
      </div>

      <Card>
        <CardHeader>
          <CardTitle>Successful samples</CardTitle>
          <CardDescription>{`${successful.length} readings (manual checks only)`}</CardDescription>
        </CardHeader>
        <CardContent>
          <div className="max-h-80 overflow-y-auto">
            <table className="w-full text-left">
              <TableHead headings={["When", "Status", "CPU", "Mem", "Disk"]} className="sticky top-0 bg-surface" />
              <tbody>
                {successful.map((sample) => (
                  <tr key={sample.id} className="border-t border-line">
                    <td className="px-2 py-1.5">
                      <span className="inline-flex items-center gap-1.5">
                        {formatDateTime(sample.sampledAt)}
                        {sample.isDemo && <Badge tone="status-warning">demo</Badge>}
                      </span>
                    </td>
                    <td className="px-2 py-1.5">
                      <StatusBadge status={sample.status} />
                    </td>
                    <td className="px-2 py-1.5 tabular-nums">{formatPercent(sample.cpuPercent)}</td>
                    <td className="px-2 py-1.5 tabular-nums">{formatPercent(sample.memPercent)}</td>
                    <td className="px-2 py-1.5 tabular-nums">{formatPercent(sample.rootPercent)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>Failed attempts</CardTitle>
          <CardDescription>Recorded separately; they never overwrite successful readings.</CardDescription>
        </CardHeader>
        <CardContent>
          {failures.length === 0 ? (
            <p className="text-fg-muted">No failed attempts recorded.</p>
          ) : (
            <ul className="flex max-h-80 flex-col gap-1.5 overflow-y-auto">
              {failures.map((failure) => (
                <li key={failure.id} className="flex items-baseline gap-2">
                  <Badge tone="status-serious">{errorKindLabels[failure.kind] ?? failure.kind}</Badge>
                  <span className="shrink-0 text-xs text-fg-muted">{formatDateTime(failure.occurredAt)}</span>
                  <span className="cvn-selectable min-w-0 text-fg-secondary">{failure.detail}</span>
                </li>
              ))}
            </ul>
          )}
        </CardContent>
      </Card>
    </div>
  );
}
