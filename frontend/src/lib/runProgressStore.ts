import { useSyncExternalStore } from "react";

import type { HealthRun } from "./api";

export type InFlightServer = { serverId: string; serverName: string };

export type RunProgress = {
  runId: string;
  scope: string;
  status: string;
  requested: number;
  completed: number;
  succeeded: number;
  failed: number;
  cancelled: number;
  skipped: number;
  inFlight: InFlightServer[];
  lastResult: unknown;
  isDemo: boolean;
  // The server a single-server run checks, once an update has named it; it stays when the run ends.
  serverName?: string;
  storageError?: string;
};

function resultServerName(result: unknown): string | undefined {
  if (typeof result !== "object" || result === null) return undefined;
  const name = (result as { serverName?: unknown }).serverName;
  return typeof name === "string" ? name : undefined;
}

type Listener = () => void;

export class RunProgressStore {
  private entries = new Map<string, RunProgress>();
  private snapshot: RunProgress[] = [];
  private readonly listeners = new Set<Listener>();

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Entries in the order they were added.
  getSnapshot = (): RunProgress[] => this.snapshot;

  startRun(run: HealthRun): void {
    if (this.entries.has(run.id)) return;
    this.put({
      runId: run.id,
      scope: run.scope,
      status: run.status,
      requested: run.requested,
      completed: run.completed,
      succeeded: run.succeeded,
      failed: run.failed,
      cancelled: run.cancelled,
      skipped: run.skipped,
      inFlight: [],
      lastResult: null,
      isDemo: run.isDemo,
      storageError: run.storageError,
    });
  }

  applyProgress(update: RunProgress): void {
    const existing = this.entries.get(update.runId);
    // Events can overtake each other; a late "running" update must not undo a newer state.
    if (existing && update.status === "running") {
      if (existing.status !== "running") return;
      if (update.completed < existing.completed) return;
    }
    this.put(update);
  }

  dismiss(runId: string): void {
    if (!this.entries.delete(runId)) return;
    this.publish();
  }

  runningRuns(): RunProgress[] {
    return this.snapshot.filter((entry) => entry.status === "running");
  }

  private put(entry: RunProgress): void {
    const serverName =
      entry.scope === "server"
        ? (entry.inFlight[0]?.serverName ??
          resultServerName(entry.lastResult) ??
          this.entries.get(entry.runId)?.serverName)
        : undefined;
    this.entries.set(entry.runId, serverName === undefined ? entry : { ...entry, serverName });
    this.publish();
  }

  private publish(): void {
    this.snapshot = [...this.entries.values()];
    for (const listener of this.listeners) listener();
  }
}

export const runProgressStore = new RunProgressStore();

export function useRunProgress(store: RunProgressStore = runProgressStore): RunProgress[] {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
