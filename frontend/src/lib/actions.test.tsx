// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { syncAccountToast, syncAllToast, useOpenSsh, useStartCheck, useSyncAll } from "./actions";
import { api, type AccountSyncResult, type HealthRun } from "./api";
import { createQueryClient } from "./queries";
import { runProgressStore } from "./runProgressStore";
import { logToasts } from "../test/toastLog";

const toasts = logToasts();

function result(change: Partial<AccountSyncResult>): AccountSyncResult {
  return {
    accountId: "a",
    accountName: "Acme",
    status: "success",
    counts: { organizations: 1, added: 2, updated: 3, unchanged: 0, markedMissing: 1, restored: 0, sitesImported: 0 },
    errors: [],
    ...change,
  };
}

const run: HealthRun = {
  id: "run-1",
  scope: "selected",
  scopeRef: null,
  startedAt: "2026-01-01T00:00:00.000Z",
  finishedAt: null,
  requested: 4,
  completed: 0,
  succeeded: 0,
  failed: 0,
  cancelled: 0,
  skipped: 4,
  status: "running",
  isDemo: false,
};

describe("sync toasts", () => {
  it.each([
    ["no companies", [], { kind: "info", title: "No connected companies to sync." }],
    [
      "all fine",
      [result({}), result({ accountName: "Beta" })],
      { kind: "success", title: "Dizoz metadata synced", description: "4 new · 2 missing · 2 companies" },
    ],
    [
      "one company",
      [result({})],
      { kind: "success", title: "Dizoz metadata synced", description: "2 new · 1 missing · 1 company" },
    ],
    [
      "a failure wins over a partial",
      [
        result({ status: "partial", errors: ["sites: timed out"] }),
        result({ accountName: "Beta", status: "failed", errors: ["Token rejected", "x"] }),
        result({ accountName: "Gamma", status: "failed" }),
      ],
      { kind: "error", title: "Dizoz sync failed for Beta, Gamma", description: "Token rejected" },
    ],
    [
      "restored servers are named, summed over the companies",
      [
        result({ counts: { ...result({}).counts, added: 0, markedMissing: 0, restored: 2 } }),
        result({ accountName: "Beta", counts: { ...result({}).counts, added: 0, markedMissing: 0, restored: 1 } }),
      ],
      { kind: "success", title: "Dizoz metadata synced", description: "0 new · 3 restored · 0 missing · 2 companies" },
    ],
    [
      "a partial without errors gives the summary",
      [result({ status: "partial" })],
      { kind: "warning", title: "Dizoz sync partially completed", description: "2 new · 1 missing · 1 company" },
    ],
  ])("all companies: %s", (_name, results, plan) => {
    expect(syncAllToast(results)).toEqual(plan);
  });

  it.each([
    ["success", result({}), { kind: "success", title: "Acme synced", description: "2 new · 3 updated · 1 missing" }],
    [
      "a restore after servers came back",
      result({ counts: { ...result({}).counts, added: 0, updated: 0, markedMissing: 0, restored: 4 } }),
      { kind: "success", title: "Acme synced", description: "0 new · 0 updated · 4 restored · 0 missing" },
    ],
    [
      "partial",
      result({ status: "partial", errors: ["a.", "b."] }),
      { kind: "warning", title: "Acme partially synced", description: "a. b." },
    ],
    [
      "failed",
      result({ status: "failed", errors: ["Token rejected."] }),
      { kind: "error", title: "Acme sync failed", description: "Token rejected." },
    ],
  ])("one company: %s", (_name, value, plan) => {
    expect(syncAccountToast(value)).toEqual(plan);
  });
});

describe("shared action hooks", () => {
  let shell: FakeShell;
  let wrapper: (props: { children: ReactNode }) => ReactNode;

  beforeEach(() => {
    shell = installFakeShell();
    const cache = createQueryClient();
    wrapper = ({ children }) => <QueryClientProvider client={cache}>{children}</QueryClientProvider>;
  });

  afterEach(() => {
    removeFakeShell();
    for (const entry of runProgressStore.getSnapshot()) runProgressStore.dismiss(entry.runId);
  });

  it("a started check joins the store, and one that skips everything says so", async () => {
    shell.handle("check_selected_health", () => run);
    const { result: hook } = renderHook(() => useStartCheck(), { wrapper });
    await act(() => hook.current.mutateAsync(() => api.checkSelectedHealth(["s1"])));
    expect(runProgressStore.getSnapshot().map((entry) => entry.runId)).toEqual(["run-1"]);
    expect(toasts).toEqual([
      {
        kind: "info",
        title: "Nothing to check",
        description: "The selected servers have no SSH configuration yet, or are already being checked.",
      },
    ]);

    toasts.length = 0;
    shell.handle("check_selected_health", () => ({ ...run, id: "run-2", skipped: 2 }));
    await act(() => hook.current.mutateAsync(() => api.checkSelectedHealth(["s1"])));
    expect(toasts).toEqual([]);
  });

  it("failures toast the action's title with the error's message", async () => {
    shell.handle("check_all_health", () => {
      throw { kind: "conflict", message: "A run is already checking every server." };
    });
    const check = renderHook(() => useStartCheck(), { wrapper });
    await act(() => check.result.current.mutateAsync(() => api.checkAllHealth()).catch(() => undefined));
    const sync = renderHook(() => useSyncAll(), { wrapper });
    await act(() => sync.result.current.mutateAsync().catch(() => undefined));
    expect(toasts).toEqual([
      { kind: "error", title: "Could not start health check", description: "A run is already checking every server." },
      { kind: "error", title: "Sync failed", description: "Command sync_all_accounts not found" },
    ]);
    expect(runProgressStore.getSnapshot()).toEqual([]);
  });

  it("opening several SSH sessions is announced, one is not", async () => {
    let opened = 1;
    shell.handle("open_ssh_terminal", () => opened);
    const { result: hook } = renderHook(() => useOpenSsh(), { wrapper });
    await act(() => hook.current.mutateAsync(["s1"]));
    opened = 3;
    await act(() => hook.current.mutateAsync(["s1", "s2", "s3"]));
    await waitFor(() => expect(toasts).toEqual([{ kind: "success", title: "Opened 3 SSH sessions" }]));
  });
});
