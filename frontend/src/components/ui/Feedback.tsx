import type { ReactNode } from "react";

import type { Tone } from "../../lib/format";
import { cn } from "./cn";

export function Skeleton({ className }: { className?: string }) {
  return <div aria-hidden className={cn("animate-cvn-pulse rounded-md bg-surface-3", className)} />;
}

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export type ProgressBarProps = { value: number; tone?: Tone; label?: string; className?: string };

export function ProgressBar({ value, tone, label, className }: ProgressBarProps) {
  const clamped = clampPercent(value);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(clamped)}
      className={cn("h-1.5 w-full overflow-hidden rounded-full bg-surface-3", className)}
    >
      <div
        className={cn("h-full rounded-full transition-[width] duration-300", tone ? `tone-${tone}` : "bg-accent")}
        style={{ width: `${clamped}%`, background: tone ? "var(--tone)" : undefined }}
      />
    </div>
  );
}

export type CalloutProps = {
  tone?: Tone;
  icon?: ReactNode;
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
};

export function Callout({ tone = "status-unknown", icon, title, children, action }: CalloutProps) {
  return (
    <div
      role="status"
      className={cn("flex items-start gap-2.5 rounded-lg p-3 text-[13px]", `tone-${tone} tone-tinted`)}
    >
      {icon && <span className="mt-0.5 shrink-0">{icon}</span>}
      <div className="min-w-0 flex-1 text-fg">
        {title && <div className="font-semibold">{title}</div>}
        {children && <div className="text-fg-secondary">{children}</div>}
      </div>
      {action && <div className="shrink-0">{action}</div>}
    </div>
  );
}
