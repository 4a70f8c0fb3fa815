import { QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { REFRESH_DELAY_MS, subscribeBackendEvents } from "./backendEvents";
import { RunProgressStore, type RunProgress } from "./runProgressStore";

const running: RunProgress = {
  runId: "r1",
  scope: "all",
  status: "running",
  requested: 9,
  completed: 1,
  succeeded: 1,
  failed: 0,
  cancelled: 0,
  skipped: 0,
  inFlight: [],
  lastResult: null,
  isDemo: true,
};

// Settles the listen registrations, which are promises.
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("subscribeBackendEvents", () => {
  let shell: FakeShell;
  let cache: QueryClient;
  let invalidated: unknown[][];

  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
    cache = new QueryClient();
    invalidated = [];
    vi.spyOn(cache, "invalidateQueries").mockImplementation(async (filters) => {
      invalidated.push([...(filters?.queryKey ?? [])]);
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    removeFakeShell();
  });

  it("merges ten events within 100 ms into one refresh, 400 ms after the first", async () => {
    const stop = subscribeBackendEvents(cache, new RunProgressStore());
    await settle();
    for (let i = 0; i < 10; i++) {
      shell.emit("data-changed", i % 2 ? "servers" : "health");
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS - 100 - 1);
    expect(invalidated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(invalidated).toEqual([["servers"], ["overview"], ["server"], ["history"], ["accounts"], ["runs"]]);

    // The next trigger starts a new timer.
    invalidated.length = 0;
    shell.emit("data-changed", "accounts");
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(invalidated).toHaveLength(6);
    stop();
  });

  it("feeds progress to the store and refreshes only after a result or the end", async () => {
    const store = new RunProgressStore();
    const stop = subscribeBackendEvents(cache, store);
    await settle();

    shell.emit("health-run-progress", running);
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS * 2);
    expect(store.getSnapshot()).toEqual([running]);
    expect(invalidated).toEqual([]);

    shell.emit("health-run-progress", { ...running, completed: 2, lastResult: { serverId: "s1" } });
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(invalidated).toHaveLength(6);

    invalidated.length = 0;
    shell.emit("health-run-progress", { ...running, completed: 9, status: "completed" });
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS);
    expect(invalidated).toHaveLength(6);
    expect(store.getSnapshot()[0].status).toBe("completed");
    stop();
  });

  it("ending cancels a pending refresh and stops both listeners, also those registered late", async () => {
    const stop = subscribeBackendEvents(cache, new RunProgressStore());
    await settle();
    expect(shell.listenerCount()).toBe(2);
    shell.emit("data-changed", "servers");
    stop();
    await vi.advanceTimersByTimeAsync(REFRESH_DELAY_MS * 2);
    expect(invalidated).toEqual([]);
    expect(shell.listenerCount()).toBe(0);

    // Ended before the registrations completed.
    const early = subscribeBackendEvents(cache, new RunProgressStore());
    early();
    await settle();
    expect(shell.listenerCount()).toBe(0);
  });
});
