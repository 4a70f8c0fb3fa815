import type { OverviewSummary } from "../../lib/api";
import { plural } from "../../lib/format";
import type { StatusFilter } from "../servers/serverTableModel";
import { Card } from "../ui/Card";
import { cn } from "../ui/cn";
import { Tooltip } from "../ui/Tooltip";
import { fleetBuckets, fleetSegments } from "./fleet";

export function FleetCard({
  summary,
  onFilter,
}: {
  summary: OverviewSummary;
  onFilter: (filter: StatusFilter) => void;
}) {
  const notSetUp = summary.totalServers - summary.configuredSsh;
  return (
    <Card className="flex flex-col gap-4 p-5">
      <div className="flex items-start justify-between gap-4">
        <button type="button" onClick={() => onFilter("all")} className="text-left">
          <div className="text-xs font-medium text-fg-secondary">Fleet</div>
          <div>
            <span className="text-[32px] leading-none font-semibold tabular-nums">{summary.totalServers}</span>{" "}
            <span className="text-fg-secondary">{summary.totalServers === 1 ? "server" : "servers"}</span>
          </div>
        </button>
        <div className="text-right text-xs text-fg-secondary">
          <div>
            {summary.configuredSsh} with SSH
            {notSetUp > 0 && (
              <>
                {" "}
                <button
                  type="button"
                  className="text-accent hover:underline"
                  onClick={() => onFilter("not_configured")}
                >
                  ({notSetUp} not set up)
                </button>
              </>
            )}
          </div>
          <div>
            {plural(summary.accounts, "company", "companies")}
            {summary.revokedHidden > 0 && ` · ${summary.revokedHidden} revoked hidden`}
            {summary.missingServers > 0 && (
              <>
                {" · "}
                <button type="button" className="text-accent hover:underline" onClick={() => onFilter("missing")}>
                  {summary.missingServers} removed from Dizoz
                </button>
              </>
            )}
          </div>
        </div>
      </div>
      <div
        role="img"
        aria-label="Fleet health"
        className="flex h-2.5 w-full gap-0.5 overflow-hidden rounded-full bg-surface-3"
      >
        {fleetSegments(summary.counts).map((segment) => (
          <div
            key={segment.key}
            data-testid={`fleet-segment-${segment.key}`}
            className={`h-full tone-${segment.tone}`}
            style={{ width: `${segment.percent}%`, background: "var(--tone)" }}
          />
        ))}
      </div>
      {/* Three columns need the room of a wide window; below it the labels would be cut. */}
      <div className="grid grid-cols-2 gap-1.5 xl:grid-cols-3">
        {fleetBuckets.map((bucket) => {
          const count = summary.counts[bucket.key] ?? 0;
          return (
            <Tooltip key={bucket.key} content={bucket.tooltip}>
              <button
                type="button"
                disabled={count === 0}
                onClick={() => onFilter(bucket.key)}
                className={cn(
                  "flex items-center gap-1.5 rounded-md px-2 py-1 text-left text-xs hover:bg-surface-2 disabled:opacity-50",
                  `tone-${bucket.tone}`,
                )}
              >
                {/* In a narrow column the label gives way; the dot and the count keep their size. */}
                <span className="size-2 shrink-0 rounded-full" style={{ background: "var(--tone)" }} aria-hidden />
                <span className="min-w-0 truncate text-fg-secondary">{bucket.label}</span>
                <strong className="ml-auto shrink-0 text-fg">{count}</strong>
              </button>
            </Tooltip>
          );
        })}
      </div>
    </Card>
  );
}
