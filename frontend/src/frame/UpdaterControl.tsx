import { Download, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { Button } from "../components/ui/Button";
import { Dialog, DialogFooter } from "../components/ui/Dialog";
import { Callout, ProgressBar } from "../components/ui/Feedback";
import { cn } from "../components/ui/cn";
import { errorMessage } from "../lib/api";
import { formatBytes } from "../lib/format";
import { useSettings } from "../lib/queries";
import { runProgressStore, useRunProgress, type RunProgressStore } from "../lib/runProgressStore";
import { appVersion, checkForUpdate, closeResource, downloadAndInstall, restartApp, type Update } from "../lib/shell";

export const FIRST_CHECK_MS = 3_000;
export const CHECK_EVERY_MS = 21_600_000;
// Shown while the package size is unknown, so the bar visibly moves.
export const UNKNOWN_TOTAL_PERCENT = 5;
// How long "Restarting…" stays up before the restart replaces the process, so it can be read.
export const RESTART_NOTICE_MS = 300;

export type UpdaterState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "current" }
  | { kind: "available"; update: Update }
  | { kind: "downloading"; update: Update; done: number; total: number }
  | { kind: "installed"; update: Update }
  | { kind: "error"; message: string };

function releaseDate(date: string | null | undefined): string | null {
  if (!date) return null;
  const time = new Date(date);
  return Number.isNaN(time.getTime()) ? null : time.toLocaleDateString();
}

export function UpdaterControl({ store = runProgressStore }: { store?: RunProgressStore }) {
  const settings = useSettings();
  // Counts as on until the settings have loaded.
  const autoCheck = settings.data?.settings.autoCheckUpdates ?? true;
  const runningRun = useRunProgress(store).some((entry) => entry.status === "running");

  const [state, setStateValue] = useState<UpdaterState>({ kind: "idle" });
  const stateRef = useRef(state);
  const setState = useCallback((next: UpdaterState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [version, setVersion] = useState("");

  useEffect(() => {
    let current = true;
    appVersion().then(
      (value) => current && setVersion(String(value)),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);

  const check = useCallback(
    async (silent: boolean) => {
      const { kind } = stateRef.current;
      if (kind === "checking" || kind === "downloading" || kind === "installed") return;
      const previous = stateRef.current;
      setState({ kind: "checking" });
      try {
        const update = await checkForUpdate();
        // The shell keeps the previous answer until it is let go.
        if (previous.kind === "available" && previous.update.rid !== update?.rid) {
          void closeResource(previous.update.rid).catch(() => undefined);
        }
        if (update) {
          setState({ kind: "available", update });
          if (!silent) setDialogOpen(true);
        } else {
          setState({ kind: "current" });
        }
      } catch (error) {
        setState(silent ? { kind: "idle" } : { kind: "error", message: errorMessage(error) });
      }
    },
    [setState],
  );

  useEffect(() => {
    if (!autoCheck) return;
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void check(true);
      every = setInterval(() => void check(true), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      clearTimeout(first);
      if (every !== undefined) clearInterval(every);
    };
  }, [autoCheck, check]);

  const install = async () => {
    const start = stateRef.current;
    if (start.kind !== "available") return;
    const { update } = start;
    let done = 0;
    let total = 0;
    setState({ kind: "downloading", update, done, total });
    try {
      await downloadAndInstall(update, (event) => {
        if (event.event === "Started") total = event.data.contentLength ?? 0;
        else if (event.event === "Progress") done += event.data.chunkLength;
        setState({ kind: "downloading", update, done, total });
      });
      // The restart replaces the process at once: show "Restarting…" before asking for it.
      flushSync(() => setState({ kind: "installed", update }));
      await new Promise((resolve) => setTimeout(resolve, RESTART_NOTICE_MS));
      await restartApp();
    } catch (error) {
      setDialogOpen(false);
      setState({ kind: "error", message: `Update failed: ${errorMessage(error)}` });
    }
  };

  const known = state.kind === "available" || state.kind === "downloading" || state.kind === "installed" ? state : null;
  const checking = state.kind === "checking";

  return (
    <div className="text-[11px] text-fg-muted">
      <div className="flex items-center justify-between gap-2">
        <span>{version ? `v${version}` : ""}</span>
        {known ? (
          <button
            type="button"
            onClick={() => setDialogOpen(true)}
            className="inline-flex items-center gap-1 rounded-full bg-accent px-2 py-0.5 font-medium text-white"
          >
            <Download className="size-3" aria-hidden />
            Update to v{known.update.version}
          </button>
        ) : (
          <button
            type="button"
            // Busy, not disabled: a disabled button would drop the keyboard focus.
            aria-disabled={checking || undefined}
            aria-busy={checking || undefined}
            onClick={() => {
              if (!checking) void check(false);
            }}
            className="inline-flex items-center gap-1 rounded px-1 py-0.5 hover:text-fg aria-disabled:opacity-60"
          >
            <RefreshCw className={cn("size-3", checking && "animate-spin")} aria-hidden />
            {checking ? "Checking…" : state.kind === "current" ? "Up to date" : "Check for updates"}
          </button>
        )}
      </div>
      {/* The region is there before the error, so a screen reader announces the error as it comes. */}
      <div role="alert">
        {state.kind === "error" && !dialogOpen && (
          <button
            type="button"
            title={state.message}
            onClick={() => setState({ kind: "idle" })}
            className="mt-1 block w-full text-left text-status-critical"
          >
            {/* WebKit clamps the lines of a block, not of a button itself. */}
            <span className="line-clamp-2">{state.message}</span>
          </button>
        )}
      </div>
      {known && (
        <UpdateDialog
          state={known}
          open={dialogOpen}
          version={version}
          runningRun={runningRun}
          onClose={() => setDialogOpen(false)}
          onInstall={() => void install()}
        />
      )}
    </div>
  );
}

type KnownState = Extract<UpdaterState, { kind: "available" | "downloading" | "installed" }>;

function UpdateDialog({
  state,
  open,
  version,
  runningRun,
  onClose,
  onInstall,
}: {
  state: KnownState;
  open: boolean;
  version: string;
  runningRun: boolean;
  onClose: () => void;
  onInstall: () => void;
}) {
  const { update } = state;
  const installed = state.kind === "installed";
  const released = releaseDate(update.date);
  const description = installed
    ? "The update is installed."
    : `You have v${version}.${released ? ` Released ${released}.` : ""}`;
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onClose()}
      dismissible={state.kind === "available"}
      irreversible
      title={installed ? "Restarting…" : `Corvane v${update.version}`}
      description={description}
    >
      <div className="flex flex-col gap-3 text-[13px]">
        {!installed && update.body && (
          <div className="cvn-selectable max-h-48 overflow-y-auto rounded-md bg-surface-2 p-3 whitespace-pre-wrap">
            {update.body}
          </div>
        )}
        {state.kind === "downloading" && (
          <div className="flex flex-col gap-1">
            <ProgressBar
              label="Update download"
              value={state.total > 0 ? (state.done / state.total) * 100 : UNKNOWN_TOTAL_PERCENT}
            />
            <span className="text-xs text-fg-secondary">
              {formatBytes(state.done)}
              {state.total > 0 ? ` / ${formatBytes(state.total)}` : ""}
            </span>
          </div>
        )}
        {state.kind === "available" && runningRun && (
          <Callout tone="status-warning">
            A health check is running. Installing restarts the app and cancels it, so wait for it to finish.
          </Callout>
        )}
      </div>
      {state.kind === "available" && (
        <DialogFooter>
          <Button onClick={onClose}>Later</Button>
          <Button variant="primary" disabled={runningRun} onClick={onInstall}>
            Install &amp; restart
          </Button>
        </DialogFooter>
      )}
    </Dialog>
  );
}
