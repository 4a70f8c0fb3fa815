// @vitest-environment happy-dom
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { RunProgressStore, type RunProgress } from "../lib/runProgressStore";
import { RunProgressCard } from "./RunProgress";

function entry(change: Partial<RunProgress> = {}): RunProgress {
  return {
    runId: "r1",
    scope: "all",
    status: "completed",
    requested: 3,
    completed: 3,
    succeeded: 0,
    failed: 3,
    cancelled: 0,
    skipped: 0,
    inFlight: [],
    lastResult: null,
    isDemo: false,
    ...change,
  };
}

afterEach(cleanup);

describe("run progress card", () => {
  it("says why the readings could not be stored, while running and at the end", () => {
    const why = "The readings could not be stored: Local database error: disk I/O error";
    const store = new RunProgressStore();
    for (const status of ["running", "completed"]) {
      render(<RunProgressCard entry={entry({ status, storageError: why })} store={store} />);
      expect(screen.getByRole("alert").textContent).toBe(why);
      cleanup();
    }
  });

  it("a run that stored everything shows no alert", () => {
    render(<RunProgressCard entry={entry()} store={new RunProgressStore()} />);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
