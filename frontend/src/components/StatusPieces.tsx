import {
  AlertOctagon,
  AlertTriangle,
  CheckCircle2,
  Clock,
  HelpCircle,
  Plug,
  WifiOff,
  type LucideIcon,
} from "lucide-react";

import { useClock } from "../lib/clock";
import type { ConnectivityState, HealthStatus, ServerHealthSummary } from "../lib/api";
import { confineControls } from "../lib/bidi";
import {
  formatDateTime,
  formatPercent,
  formatRelative,
  healthReason,
  splitReasons,
  thresholdTone,
  type Tone,
} from "../lib/format";
import { connectivityLabels, isHostKeyRevoked, revokedHostKeyLabel, statusMeta } from "../lib/labels";
import { Badge } from "./ui/Badge";
import { escapeMarkup, iconMarkup } from "./ui/iconMarkup";
import { cn } from "./ui/cn";
import { Tooltip } from "./ui/Tooltip";

const statusIcons: Record<HealthStatus, LucideIcon> = {
  healthy: CheckCircle2,
  warning: AlertTriangle,
  critical: AlertOctagon,
  unreachable: WifiOff,
  unknown: HelpCircle,
};

function ReasonList({ label, reason }: { label: string; reason: string }) {
  const { shown, more } = splitReasons(reason);
  return (
    <div>
      <strong>{label}</strong>
      {shown.length > 1 ? (
        <ul className="mt-0.5 list-disc pl-4">
          {shown.map((part, index) => (
            <li key={index}>{confineControls(part)}</li>
          ))}
        </ul>
      ) : (
        shown.map((part, index) => <div key={index}>{confineControls(part)}</div>)
      )}
      {more > 0 && <div>…and {more} more</div>}
    </div>
  );
}

// A table row holds these badges: each one's icon and label are set as markup in one step.
function badgeMarkup(icon: LucideIcon, iconClass: string, label: string) {
  return { __html: iconMarkup(icon, iconClass) + escapeMarkup(label) };
}

export function StatusBadge({
  status,
  reason,
  large = false,
}: {
  status: HealthStatus;
  reason?: string;
  large?: boolean;
}) {
  const meta = statusMeta[status] ?? statusMeta.unknown;
  const Icon = statusIcons[status] ?? HelpCircle;
  return (
    <Tooltip content={reason ? <ReasonList label={meta.label} reason={reason} /> : meta.description}>
      <Badge
        tone={meta.tone}
        className={large ? "px-2.5 py-1 text-xs" : undefined}
        dangerouslySetInnerHTML={badgeMarkup(Icon, large ? "size-3.5" : "size-3", meta.label)}
      />
    </Tooltip>
  );
}

export function StaleBadge({ lastSuccessAt }: { lastSuccessAt: string | null }) {
  return (
    <Tooltip
      content={`Latest successful reading is from ${formatDateTime(lastSuccessAt)}. Metrics shown are not live.`}
    >
      <Badge tone="status-stale" dangerouslySetInnerHTML={badgeMarkup(Clock, "size-3", "Stale")} />
    </Tooltip>
  );
}

export function HealthCell({ health, hasSsh }: { health: ServerHealthSummary; hasSsh: boolean }) {
  if (health.neverChecked && !hasSsh)
    return <Badge dangerouslySetInnerHTML={badgeMarkup(Plug, "size-3", "SSH not set up")} />;
  if (health.neverChecked)
    return <Badge dangerouslySetInnerHTML={badgeMarkup(HelpCircle, "size-3", "Never checked")} />;
  return (
    <div className="flex flex-col items-start gap-1">
      <StatusBadge status={health.status} reason={healthReason(health)} />
      {health.stale && <StaleBadge lastSuccessAt={health.lastSuccessAt} />}
    </div>
  );
}

export function ConnectivityBadge({
  state,
  lastError,
}: {
  state?: ConnectivityState | null;
  lastError?: string | null;
}) {
  const entry = isHostKeyRevoked({ connectivityState: state, lastTestError: lastError })
    ? revokedHostKeyLabel
    : (connectivityLabels[state ?? "not_configured"] ?? connectivityLabels.not_configured);
  return (
    <Badge className={`tone-${entry.tone}`}>
      <span className="size-1.5 shrink-0 rounded-full" style={{ background: "var(--tone)" }} aria-hidden />
      {entry.label}
    </Badge>
  );
}

export function CompanyBadge({ name, color }: { name: string; color?: string | null }) {
  return (
    <span className="inline-flex max-w-[160px] items-center gap-1.5">
      <span
        className="size-2 shrink-0 rounded-full"
        style={{ background: color || "var(--cvn-text-muted)" }}
        aria-hidden
      />
      <span className="truncate">{name}</span>
    </span>
  );
}

// The drawn width of a metric bar: a sliver stays visible, an overshoot stays inside.
export function metricBarWidth(value: number): number {
  return Math.min(100, Math.max(3, value));
}

// From this width on (the bar's height, 4 of its 64 px) the fill's own rounded ends lie inside the
// track's, so the track needs no clip; a narrower fill is still cut to the track's rounded end.
const fillRoundedOwnWidth = 100 / 16;
const staleFill = "color-mix(in srgb, var(--tone) 55%, var(--cvn-row-bg, var(--cvn-surface)))";

export type MetricBarProps = {
  label: string;
  value: number | null | undefined;
  warning: number;
  critical: number;
  stale?: boolean;
};

// Only our own numbers and class names go into this markup, never a text from outside.
function metricBarMarkup(value: number, tone: Tone, stale: boolean): string {
  const width = metricBarWidth(value);
  const track = cn(
    "mt-1 h-1 rounded-full",
    stale ? "bg-surface-3/55" : "bg-surface-3",
    width < fillRoundedOwnWidth && "overflow-hidden",
  );
  const fill = `width: ${width}%; background: ${stale ? staleFill : "var(--tone)"};`;
  return (
    `${Math.round(value)}<span class="${cn("text-[10px]", stale ? "text-fg-muted/55" : "text-fg-muted")}">%</span>` +
    `<div class="${track}"><div data-testid="metric-fill" class="h-full rounded-full tone-${tone}" style="${fill}"></div></div>`
  );
}

export function MetricBar({ label, value, warning, critical, stale = false }: MetricBarProps) {
  if (value === null || value === undefined || !Number.isFinite(value)) {
    return (
      <span aria-label={`${label} unavailable`} className="text-fg-muted">
        —
      </span>
    );
  }
  // A block with its number as plain text and the bar below: a table holds three per row, so its
  // inside is set as markup in one step instead of being built element by element.
  // A stale block is dimmed by its colours, not by opacity, which would paint each block as a
  // layer of its own. Over the track, the dimmed fill is mixed with the row's own background, so
  // it shows what the fill at 55 % over that background would.
  return (
    <div
      role="img"
      aria-label={`${label} ${formatPercent(value)}${stale ? " (stale)" : ""}`}
      className={cn("w-16 text-xs", stale && "text-fg/55")}
      dangerouslySetInnerHTML={{ __html: metricBarMarkup(value, thresholdTone(value, warning, critical), stale) }}
    />
  );
}

export function RelativeTime({ value, fallback = "Never" }: { value: string | null | undefined; fallback?: string }) {
  if (!value) return <span className="text-fg-muted">{fallback}</span>;
  return <MovingTime value={value} />;
}

// Follows the shared clock, so the text stays true while the page stays open.
function MovingTime({ value }: { value: string }) {
  const text = useClock((now) => formatRelative(value, new Date(now)));
  return (
    <Tooltip content={() => formatDateTime(value)}>
      <time dateTime={value}>{text}</time>
    </Tooltip>
  );
}
