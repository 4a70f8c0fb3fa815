import { Ban, CheckCircle2, Loader2, X } from "lucide-react";
import { useCallback, useRef } from "react";

import { toast } from "../lib/toasts";
import { api, errorMessage, type RunScope } from "../lib/api";
import { runProgressStore, useRunProgress, type RunProgress, type RunProgressStore } from "../lib/runProgressStore";
import { FullValue } from "./OutsideText";
import { Button } from "./ui/Button";
import { ProgressBar } from "./ui/Feedback";

const runningTitles: Record<string, string> = {
  server: "Health check",
  selected: "Checking selected servers",
  company: "Checking company",
  all: "Checking all servers",
} satisfies Record<RunScope, string>;

export function runTitle(entry: RunProgress): string {
  if (entry.status === "running") return runningTitles[entry.scope] ?? "Checking";
  if (entry.status === "cancelled") return "Check cancelled";
  return "Check finished";
}

export function runPercent(entry: RunProgress): number {
  return entry.requested > 0 ? (entry.completed / entry.requested) * 100 : 100;
}

export function RunProgressCard({ entry, store = runProgressStore }: { entry: RunProgress; store?: RunProgressStore }) {
  const running = entry.status === "running";
  const cancel = () =>
    api
      .cancelHealthRun(entry.runId)
      .catch((error: unknown) => toast.error("Could not cancel", { description: errorMessage(error) }));
  return (
    <div className="pointer-events-auto w-[340px] rounded-xl border border-line bg-surface p-3 text-fg shadow-lg">
      <div className="flex items-center gap-1.5">
        {running ? (
          <Loader2 className="size-4 animate-spin text-accent" aria-hidden />
        ) : entry.status === "cancelled" ? (
          <Ban className="size-4 text-status-unknown" aria-hidden />
        ) : (
          <CheckCircle2 className="size-4 text-status-good" aria-hidden />
        )}
        {/* Wrapped, never cut: a title that does not fit on one line takes a second. */}
        <span className="min-w-0 font-semibold [overflow-wrap:anywhere]">{runTitle(entry)}</span>
        {entry.isDemo && <span className="shrink-0 text-[10px] font-bold text-status-warning">DEMO</span>}
        {running ? (
          <Button size="sm" variant="ghost" className="ml-auto" aria-label="Cancel health check" onClick={cancel}>
            Cancel
          </Button>
        ) : (
          <Button
            size="icon-sm"
            variant="ghost"
            className="ml-auto"
            aria-label="Dismiss"
            onClick={() => store.dismiss(entry.runId)}
          >
            <X className="size-3.5" aria-hidden />
          </Button>
        )}
      </div>
      {entry.serverName !== undefined && (
        <div className="mt-0.5 pl-6 text-xs text-fg-secondary">
          <FullValue>{entry.serverName}</FullValue>
        </div>
      )}
      {/* The count sits by the bar, so the title row keeps its room for the title. */}
      <div className="mt-2 flex items-center gap-2">
        <ProgressBar className="min-w-0 flex-1" value={runPercent(entry)} label={runTitle(entry)} />
        <span aria-live="polite" className="shrink-0 text-xs whitespace-nowrap text-fg-secondary">
          {entry.completed}/{entry.requested}
        </span>
      </div>
      <div className="mt-2 flex flex-wrap gap-x-3 gap-y-1 text-xs text-fg-secondary">
        <span className="inline-flex items-center gap-1">
          <span className="size-1.5 rounded-full bg-status-good" aria-hidden />
          {entry.succeeded} succeeded
        </span>
        <span className="inline-flex items-center gap-1">
          <span className="size-1.5 rounded-full bg-status-serious" aria-hidden />
          {entry.failed} failed
        </span>
        {entry.skipped > 0 && <span>{entry.skipped} skipped (no SSH / already running)</span>}
        {entry.cancelled > 0 && <span>{entry.cancelled} cancelled</span>}
      </div>
      {entry.storageError && (
        <p role="alert" className="mt-1 text-xs text-status-serious">
          {entry.storageError}
        </p>
      )}
      {running && entry.inFlight.length > 0 && entry.serverName === undefined && (
        <div className="mt-1 truncate text-xs text-fg-muted">
          Now: {entry.inFlight.map((server) => server.serverName).join(", ")}
        </div>
      )}
    </div>
  );
}

// How much of the window's bottom the stack takes, for the page area to keep clear: scrolled to
// its end, or to a control the keyboard moves to, the page stops above the cards.
export const runStackSpaceVariable = "--cvn-run-stack-space";

function usePublishedSpace() {
  const observer = useRef<ResizeObserver | null>(null);
  return useCallback((node: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    const root = document.documentElement;
    if (!node) {
      root.style.removeProperty(runStackSpaceVariable);
      return;
    }
    // The cards' height, the stack's 16 px from the window's edge and a gap of 8 px.
    const publish = () =>
      root.style.setProperty(runStackSpaceVariable, `${Math.ceil(node.getBoundingClientRect().height) + 24}px`);
    publish();
    observer.current = new ResizeObserver(publish);
    observer.current.observe(node);
  }, []);
}

export function RunProgressStack({ store = runProgressStore }: { store?: RunProgressStore }) {
  const entries = useRunProgress(store);
  const stack = usePublishedSpace();
  if (entries.length === 0) return null;
  return (
    <section
      ref={stack}
      aria-label="Health check progress"
      className="pointer-events-none fixed right-4 bottom-4 z-30 flex flex-col gap-2"
    >
      {entries.slice(-3).map((entry) => (
        <RunProgressCard key={entry.runId} entry={entry} store={store} />
      ))}
    </section>
  );
}
