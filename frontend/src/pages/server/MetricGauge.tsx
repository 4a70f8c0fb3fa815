import type { ReactNode } from "react";

import { Card, CardContent } from "../../components/ui/Card";
import { cn } from "../../components/ui/cn";
import { formatPercent, thresholdTone } from "../../lib/format";

export type MetricGaugeProps = {
  label: string;
  note?: string;
  value: number | null | undefined;
  warning: number;
  critical: number;
  detail?: ReactNode;
  faded?: boolean;
};

export function gaugeFill(value: number | null | undefined): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(1, value));
}

export function MetricGauge({ label, note, value, warning, critical, detail, faded = false }: MetricGaugeProps) {
  const known = typeof value === "number" && Number.isFinite(value);
  return (
    <Card className={cn(faded && "opacity-70")}>
      <CardContent className="flex flex-col gap-2 pt-4">
        <div className="flex items-baseline justify-between gap-2">
          <span className="font-medium">{label}</span>
          {note && <span className="text-xs text-fg-muted">{note}</span>}
        </div>
        <div className="text-2xl font-semibold tabular-nums">{known ? formatPercent(value) : "—"}</div>
        <div
          role="meter"
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={known ? value : undefined}
          className="h-1.5 w-full overflow-hidden rounded-full bg-surface-3"
        >
          {known && (
            <div
              className={`h-full rounded-full tone-${thresholdTone(value, warning, critical)}`}
              style={{ width: `${gaugeFill(value)}%`, background: "var(--tone)" }}
            />
          )}
        </div>
        <div className="flex justify-between text-[11px] text-fg-muted">
          <span>{`warn ${warning}%`}</span>
          <span>{`crit ${critical}%`}</span>
        </div>
        {detail && <div className="text-xs text-fg-secondary">{detail}</div>}
      </CardContent>
    </Card>
  );
}
