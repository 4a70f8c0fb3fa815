import { DetailRow } from "../../components/States";
import { FullValue, IsolatedValues } from "../../components/OutsideText";
import { StatusBadge } from "../../components/StatusPieces";
import { Badge } from "../../components/ui/Badge";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../components/ui/Card";
import { Callout } from "../../components/ui/Feedback";
import type { RuleLevel, ServerDetail, Thresholds } from "../../lib/api";
import { confineControls } from "../../lib/bidi";
import {
  formatBytes,
  formatDateTime,
  formatDurationMs,
  formatPercent,
  formatUptime,
  thresholdTone,
  type Tone,
} from "../../lib/format";
import { errorKindLabels } from "../../lib/labels";
import { MetricGauge } from "./MetricGauge";
import type { DetailSample, HealthReport } from "./report";
import { ServicesCard } from "./ServicesCard";
import { TableHead } from "./TableHead";
import { useThresholds } from "../../lib/thresholds";

const levelTones: Record<string, Tone> = {
  info: "status-unknown",
  advisory: "status-stale",
  warning: "status-warning",
  critical: "status-critical",
} satisfies Record<Exclude<RuleLevel, "ok">, Tone>;

const twoDecimals = (value: number | null | undefined) =>
  typeof value === "number" && Number.isFinite(value) ? value.toFixed(2) : "—";

export function cpuDetail(cpu: HealthReport["cpu"] | undefined): string | undefined {
  if (!cpu) return undefined;
  let text = `Load ${twoDecimals(cpu.load1)} / ${twoDecimals(cpu.load5)} / ${twoDecimals(cpu.load15)} · ${cpu.logicalCpus ?? "?"} cores`;
  if (typeof cpu.loadPerCore === "number") text += ` · ${cpu.loadPerCore.toFixed(2)}×/core`;
  if (typeof cpu.iowaitPercent === "number" && cpu.iowaitPercent > 0)
    text += ` · iowait ${formatPercent(cpu.iowaitPercent)}`;
  return text;
}

// The outside values that the core's rule messages name: mount points, service keys and units
// (".service" is left off in the messages).
const withoutSuffix = (unit: string) => unit.replace(/(\.service)+$/, "");

function namedInRules(report: Partial<HealthReport>): string[] {
  const units = (report.services ?? []).flatMap((service) => [service.key, service.unit, withoutSuffix(service.unit)]);
  return [...(report.filesystems ?? []).map((fs) => fs.mountPoint), ...units];
}

// A rule's metric names its subject after the kind: "disk:/data", "service:nginx.service".
function ruleSubjects(metric: string): string[] {
  if (!metric.includes(":")) return [];
  const subject = metric.slice(metric.indexOf(":") + 1);
  return [subject, withoutSuffix(subject)];
}

function FailureCallout({
  detail,
  latest,
  lastGood,
}: {
  detail: ServerDetail;
  latest: DetailSample;
  lastGood: DetailSample | null;
}) {
  const health = detail.item.health;
  const kind = health.lastErrorKind ? (errorKindLabels[health.lastErrorKind] ?? health.lastErrorKind) : latest.status;
  return (
    <Callout
      tone={latest.status === "unreachable" ? "status-serious" : "status-unknown"}
      title={`Last check failed ${formatDateTime(latest.sampledAt)}: ${kind}`}
    >
      <span className="cvn-selectable [overflow-wrap:anywhere]">
        {confineControls(health.lastError ?? latest.evaluation?.summary ?? "")}
      </span>
      {lastGood && (
        <span className="block">
          {`Metrics below are from the last successful check (${formatDateTime(lastGood.sampledAt)}) and are not live.`}
        </span>
      )}
    </Callout>
  );
}

function Readings({ sample, t, faded }: { sample: DetailSample; t: Thresholds; faded: boolean }) {
  // A sample stored without its report shows no readings rather than failing.
  const report: Partial<HealthReport> = sample.report ?? {};
  const { cpu, memory, root, host, processes } = report;
  const rules = (sample.evaluation?.rules ?? []).filter((rule) => rule.level !== "ok");
  const metricErrors = report.metricErrors ?? [];
  const named = namedInRules(report);
  return (
    <>
      <div className="grid gap-4 md:grid-cols-3">
        <MetricGauge
          label="CPU"
          note="1s snapshot"
          value={cpu?.utilizationPercent}
          warning={t.cpuWarning}
          critical={t.cpuCritical}
          detail={cpuDetail(cpu)}
          faded={faded}
        />
        <MetricGauge
          label="Memory"
          note={memory ? (memory.usesMemAvailable ? "MemAvailable" : "estimated") : undefined}
          value={memory?.percentUsed}
          warning={t.memoryWarning}
          critical={t.memoryCritical}
          detail={
            memory && (
              <>
                <div>{`${formatBytes(memory.used)} used of ${formatBytes(memory.total)} · ${formatBytes(memory.available)} available`}</div>
                <div>
                  {memory.swapTotal > 0
                    ? `Swap ${formatBytes(memory.swapUsed)} / ${formatBytes(memory.swapTotal)}`
                    : "Swap none"}
                </div>
              </>
            )
          }
          faded={faded}
        />
        <MetricGauge
          label="Root disk"
          value={root?.percentUsed}
          warning={t.diskWarning}
          critical={t.diskCritical}
          detail={
            root && `${formatBytes(root.used)} used · ${formatBytes(root.available)} free of ${formatBytes(root.total)}`
          }
          faded={faded}
        />
      </div>

      <div className="grid gap-4 lg:grid-cols-2">
        <Card>
          <CardHeader>
            <CardTitle className="flex items-center gap-2">
              Evaluation <StatusBadge status={sample.status} />
            </CardTitle>
            <CardDescription>{`Why this server is ${sample.status}. Thresholds are editable in Settings.`}</CardDescription>
          </CardHeader>
          <CardContent className="flex flex-col gap-2">
            {rules.length === 0 ? (
              <p className="text-fg-secondary">All evaluated rules passed.</p>
            ) : (
              <ul className="flex flex-col gap-1.5">
                {rules.map((rule, index) => (
                  <li key={index} className="flex items-baseline gap-2">
                    <Badge tone={levelTones[rule.level] ?? "status-unknown"}>{rule.level}</Badge>
                    <span className="min-w-0 [overflow-wrap:anywhere]">
                      <IsolatedValues text={rule.message} values={[...named, ...ruleSubjects(rule.metric)]} />
                    </span>
                  </li>
                ))}
              </ul>
            )}
            {metricErrors.length > 0 && (
              <p className="text-xs text-fg-muted">
                {`Unavailable: ${metricErrors.map((error) => `${error.metric} (${error.message})`).join(" · ")}`}
              </p>
            )}
          </CardContent>
        </Card>

        <Card>
          <CardHeader>
            <CardTitle>Host</CardTitle>
          </CardHeader>
          <CardContent>
            <DetailRow label="Hostname" value={host?.hostname} mono />
            <DetailRow label="OS" value={host?.osPrettyName} />
            <DetailRow label="Kernel" value={host?.kernel} mono />
            <DetailRow label="Uptime" value={formatUptime(host?.uptimeSeconds)} />
            <DetailRow label="Booted" value={formatDateTime(host?.bootTime)} />
            <DetailRow
              label="Processes"
              value={processes ? `${processes.total ?? "?"} (${processes.zombies ?? 0} zombie)` : undefined}
            />
            <DetailRow label="Check duration" value={formatDurationMs(sample.durationMs)} />
            <DetailRow label="SSH latency" value={formatDurationMs(sample.sshLatencyMs)} />
          </CardContent>
        </Card>
      </div>

      <Card>
        <CardHeader>
          <CardTitle>Filesystems</CardTitle>
        </CardHeader>
        <CardContent className="overflow-x-auto">
          <table className="w-full min-w-[640px] text-left">
            <TableHead headings={["Mount", "Type", "Size", "Used", "Free", "Usage", "Inodes"]} />
            <tbody>
              {(report.filesystems ?? []).map((fs) => (
                <tr key={fs.mountPoint} className="border-t border-line">
                  <td className="px-2 py-1.5">
                    <span className="inline-flex items-center gap-1.5">
                      <FullValue lines={2} className="max-w-[20rem] font-mono text-xs">
                        {fs.mountPoint}
                      </FullValue>
                      {fs.readOnly && <Badge tone="status-critical">read-only</Badge>}
                    </span>
                  </td>
                  <td className="px-2 py-1.5">{fs.fsType}</td>
                  <td className="px-2 py-1.5 tabular-nums">{formatBytes(fs.total)}</td>
                  <td className="px-2 py-1.5 tabular-nums">{formatBytes(fs.used)}</td>
                  <td className="px-2 py-1.5 tabular-nums">{formatBytes(fs.available)}</td>
                  <td className="px-2 py-1.5">
                    <span className="flex items-center gap-2">
                      <span className="h-1.5 w-20 overflow-hidden rounded-full bg-surface-3">
                        <span
                          className={`block h-full rounded-full tone-${thresholdTone(fs.percentUsed, t.diskWarning, t.diskCritical)}`}
                          style={{ width: `${Math.max(1, fs.percentUsed)}%`, background: "var(--tone)" }}
                        />
                      </span>
                      <span className="tabular-nums">{formatPercent(fs.percentUsed)}</span>
                    </span>
                  </td>
                  <td className="px-2 py-1.5 tabular-nums">{formatPercent(fs.inodesPercent)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </CardContent>
      </Card>
    </>
  );
}

export function HealthTab({ detail }: { detail: ServerDetail }) {
  const t = useThresholds();
  const latest = detail.latestSample;
  const lastGood = detail.latestSuccessfulSample;
  const failed = latest !== null && !latest.successful;
  return (
    <div className="flex flex-col gap-4">
      {failed && <FailureCallout detail={detail} latest={latest} lastGood={lastGood} />}
      {lastGood ? (
        <Readings sample={lastGood} t={t} faded={failed || detail.item.health.stale} />
      ) : (
        <Callout title="No successful health reading yet">
          {detail.item.ssh
            ? "Click “Check now” to collect live metrics over SSH."
            : "Configure SSH on the SSH tab, then run a check."}
        </Callout>
      )}
      <ServicesCard detail={detail} services={lastGood?.report?.services} hasSuccessfulSample={lastGood !== null} />
    </div>
  );
}
