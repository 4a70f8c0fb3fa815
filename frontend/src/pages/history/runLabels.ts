import type { HealthRun, RunScope, RunStatus } from "../../lib/api";
import type { Tone } from "../../lib/format";

const scopeLabels: Record<string, string> = {
  all: "Check All",
  company: "Company",
  selected: "Selected",
  server: "Single server",
} satisfies Record<RunScope, string>;

export function scopeLabel(scope: string): string {
  return scopeLabels[scope] ?? scope;
}

// The company's or the server's name behind a scope, when the run names one that is still known.
export function scopeName(
  run: Pick<HealthRun, "scope" | "scopeRef">,
  accountNames: ReadonlyMap<string, string>,
  serverNames: ReadonlyMap<string, string>,
): string | undefined {
  if (run.scopeRef === null) return undefined;
  if (run.scope === "company") return accountNames.get(run.scopeRef);
  if (run.scope === "server") return serverNames.get(run.scopeRef);
  return undefined;
}

const statusTones: Record<string, Tone> = {
  completed: "status-good",
  running: "status-unknown",
  cancelled: "status-unknown",
  interrupted: "status-warning",
} satisfies Record<RunStatus, Tone>;

export function runStatusTone(status: string): Tone {
  return statusTones[status] ?? "status-unknown";
}

export function capitalise(word: string): string {
  return word.length === 0 ? word : word[0].toUpperCase() + word.slice(1);
}

// Null while the run has not finished or a time cannot be read.
export function runDurationMs(run: Pick<HealthRun, "startedAt" | "finishedAt">): number | null {
  if (!run.finishedAt) return null;
  const started = Date.parse(run.startedAt);
  const finished = Date.parse(run.finishedAt);
  if (Number.isNaN(started) || Number.isNaN(finished)) return null;
  return Math.max(0, finished - started);
}
