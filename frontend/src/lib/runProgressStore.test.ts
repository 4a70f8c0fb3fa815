import { describe, expect, it } from "vitest";

import type { HealthRun } from "./api";
import { RunProgressStore, type RunProgress } from "./runProgressStore";

function progress(change: Partial<RunProgress> = {}): RunProgress {
  return {
    runId: "r1",
    scope: "all",
    status: "running",
    requested: 9,
    completed: 0,
    succeeded: 0,
    failed: 0,
    cancelled: 0,
    skipped: 0,
    inFlight: [],
    lastResult: null,
    isDemo: true,
    ...change,
  };
}

const run: HealthRun = {
  id: "r1",
  scope: "all",
  scopeRef: null,
  startedAt: "2026-01-01T00:00:00.000Z",
  finishedAt: null,
  requested: 9,
  completed: 0,
  succeeded: 0,
  failed: 0,
  cancelled: 0,
  skipped: 1,
  status: "running",
  isDemo: true,
};

describe("runProgressStore", () => {
  it("a started run keeps the reason its answer gave for readings it could not store", () => {
    const store = new RunProgressStore();
    const why = "The end of this run could not be stored: Local database error: disk I/O error";
    store.startRun({ ...run, storageError: why });
    expect(store.getSnapshot()[0].storageError).toBe(why);
  });

  it("makes an entry from a started run, and leaves one that a progress event made first", () => {
    const store = new RunProgressStore();
    store.startRun(run);
    expect(store.getSnapshot()).toEqual([progress({ skipped: 1 })]);

    const early = new RunProgressStore();
    early.applyProgress(progress({ completed: 2, inFlight: [{ serverId: "s1", serverName: "web-1" }] }));
    early.startRun(run);
    expect(early.getSnapshot()).toEqual([
      progress({ completed: 2, inFlight: [{ serverId: "s1", serverName: "web-1" }] }),
    ]);
  });

  it.each([
    [
      "a running update below the count is dropped",
      progress({ completed: 4 }),
      progress({ completed: 3 }),
      4,
      "running",
    ],
    [
      "a running update at the same count replaces",
      progress({ completed: 4 }),
      progress({ completed: 4, succeeded: 4 }),
      4,
      "running",
    ],
    [
      "a final update with a lower count replaces",
      progress({ completed: 4 }),
      progress({ completed: 3, status: "cancelled" }),
      3,
      "cancelled",
    ],
    [
      "a running update after completion is dropped",
      progress({ completed: 9, status: "completed" }),
      progress({ completed: 9 }),
      9,
      "completed",
    ],
    [
      "a final update after another final one replaces",
      progress({ completed: 9, status: "completed" }),
      progress({ completed: 8, status: "cancelled" }),
      8,
      "cancelled",
    ],
  ])("%s", (_name, first, second, completed, status) => {
    const store = new RunProgressStore();
    store.applyProgress(first);
    store.applyProgress(second);
    expect(store.getSnapshot()).toHaveLength(1);
    expect(store.getSnapshot()[0]).toMatchObject({ completed, status });
  });

  it("keeps insertion order, dismisses, and lists what is running", () => {
    const store = new RunProgressStore();
    let notified = 0;
    const stop = store.subscribe(() => notified++);
    store.applyProgress(progress({ runId: "a", status: "completed" }));
    store.applyProgress(progress({ runId: "b" }));
    store.applyProgress(progress({ runId: "c" }));
    store.applyProgress(progress({ runId: "a", status: "completed", completed: 9 }));
    expect(store.getSnapshot().map((entry) => entry.runId)).toEqual(["a", "b", "c"]);
    expect(store.runningRuns().map((entry) => entry.runId)).toEqual(["b", "c"]);
    store.dismiss("b");
    store.dismiss("nope");
    expect(store.getSnapshot().map((entry) => entry.runId)).toEqual(["a", "c"]);
    expect(notified).toBe(5);
    stop();
    store.dismiss("c");
    expect(notified).toBe(5);
  });

  it("remembers the server of a single-server run after its last update names none", () => {
    const store = new RunProgressStore();
    const one = { runId: "s1", scope: "server", requested: 1 };
    store.startRun({ ...run, id: "s1", scope: "server", requested: 1 });
    expect(store.getSnapshot()[0].serverName).toBeUndefined();
    store.applyProgress(progress({ ...one, inFlight: [{ serverId: "a", serverName: "acme-db" }] }));
    store.applyProgress(
      progress({
        ...one,
        completed: 1,
        lastResult: { serverId: "a", serverName: "acme-db", successful: true, message: "" },
      }),
    );
    store.applyProgress(progress({ ...one, completed: 1, status: "completed" }));
    expect(store.getSnapshot()[0]).toMatchObject({ status: "completed", serverName: "acme-db" });
    // A run of several servers names none of them in its card.
    store.applyProgress(progress({ runId: "all", inFlight: [{ serverId: "a", serverName: "acme-db" }] }));
    expect(store.getSnapshot()[1].serverName).toBeUndefined();
  });
});
