import { AlertOctagon, AlertTriangle, Check, WifiOff, type LucideIcon } from "lucide-react";

import type { StatusCounts } from "../../lib/api";
import type { Tone } from "../../lib/format";
import type { StatusFilter } from "../servers/serverTableModel";
import { cn } from "../ui/cn";

const cards: Array<{
  key: "critical" | "unreachable" | "warning";
  label: string;
  tone: Tone;
  icon: LucideIcon;
  hint: string;
}> = [
  {
    key: "critical",
    label: "Critical",
    tone: "status-critical",
    icon: AlertOctagon,
    hint: "Over a critical threshold or a required service is down",
  },
  {
    key: "unreachable",
    label: "Unreachable",
    tone: "status-serious",
    icon: WifiOff,
    hint: "SSH failed. The host may still be up",
  },
  { key: "warning", label: "Warning", tone: "status-warning", icon: AlertTriangle, hint: "Above a warning threshold" },
];

export function AttentionCards({
  counts,
  onFilter,
}: {
  counts: StatusCounts;
  onFilter: (filter: StatusFilter) => void;
}) {
  return (
    <div className="grid grid-cols-3 gap-3">
      {cards.map(({ key, label, tone, icon: Icon, hint }) => {
        const count = counts[key] ?? 0;
        const active = count > 0;
        return (
          <button
            key={key}
            type="button"
            disabled={!active}
            onClick={() => onFilter(key)}
            className={cn(
              "flex flex-col items-start gap-1 rounded-xl p-4 text-left shadow-card",
              active ? `tone-${tone} tone-tinted` : "bg-surface",
            )}
          >
            <span className="flex items-center gap-1.5 text-xs font-medium">
              {active && <Icon className="size-3.5" aria-hidden />}
              {label}
            </span>
            <span className={cn("text-[30px] leading-none font-semibold tabular-nums", !active && "text-fg-muted")}>
              {count}
            </span>
            {active ? (
              <span className="text-xs">View →</span>
            ) : (
              <span className="flex items-center gap-1 text-xs text-fg-muted">
                <Check className="size-3" aria-hidden /> None
              </span>
            )}
            {/* A narrow window gives the hint more lines, never a cut word: the row has room below. */}
            <span className="text-[11px] text-fg-secondary">{hint}</span>
          </button>
        );
      })}
    </div>
  );
}
