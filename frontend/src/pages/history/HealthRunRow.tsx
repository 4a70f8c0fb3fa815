import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";

import { Badge } from "../../components/ui/Badge";
import { Button } from "../../components/ui/Button";
import type { HealthRun } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { formatDateTime, formatDurationMs, formatPreciseDateTime } from "../../lib/format";
import { capitalise, runDurationMs, runStatusTone, scopeLabel, scopeName } from "./runLabels";
import { RunFailureList } from "./RunFailureList";

export const RUN_COLUMNS = 9;

export type HealthRunRowProps = {
  run: HealthRun;
  accountNames: ReadonlyMap<string, string>;
  serverNames: ReadonlyMap<string, string>;
};

export function HealthRunRow({ run, accountNames, serverNames }: HealthRunRowProps) {
  const [open, setOpen] = useState(false);
  const name = scopeName(run, accountNames, serverNames);
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <>
      <tr className="border-t border-line">
        <td className="w-8 px-2 py-2">
          <Button
            variant="ghost"
            size="icon-sm"
            // Every row has this button: its name says which run it opens.
            aria-label={`Show failures of ${scopeLabel(run.scope)}${name !== undefined ? ` · ${isolate(name)}` : ""}, started ${formatPreciseDateTime(run.startedAt)}`}
            aria-expanded={open}
            onClick={() => setOpen((shown) => !shown)}
          >
            <Chevron className="size-4" aria-hidden />
          </Button>
        </td>
        <td className="px-2 py-2 whitespace-nowrap">{formatDateTime(run.startedAt)}</td>
        <td className="px-2 py-2">
          <span className="inline-flex items-center gap-1.5">
            <span>
              {scopeLabel(run.scope)}
              {name !== undefined && (
                <>
                  {" · "}
                  <bdi>{name}</bdi>
                </>
              )}
            </span>
            {run.isDemo && <Badge tone="status-warning">demo</Badge>}
          </span>
        </td>
        <td className="px-2 py-2">
          <Badge tone={runStatusTone(run.status)}>{capitalise(run.status)}</Badge>
          {run.storageError && (
            <span className="mt-0.5 block max-w-64 truncate text-xs text-status-serious" title={run.storageError}>
              {run.storageError}
            </span>
          )}
        </td>
        <td className="px-2 py-2 text-right tabular-nums">{run.requested}</td>
        <td className="px-2 py-2 text-right tabular-nums">{run.succeeded}</td>
        <td className="px-2 py-2 text-right tabular-nums">{run.failed}</td>
        <td className="px-2 py-2 text-right tabular-nums">{run.skipped + run.cancelled}</td>
        <td className="px-2 py-2 text-right tabular-nums">{formatDurationMs(runDurationMs(run))}</td>
      </tr>
      {open && (
        <tr>
          <td colSpan={RUN_COLUMNS} className="bg-surface-2 px-10 py-3">
            <RunFailureList runId={run.id} serverNames={serverNames} />
          </td>
        </tr>
      )}
    </>
  );
}
