// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { HealthRun } from "../lib/api";
import { createQueryClient } from "../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import HistoryPage from "./HistoryPage";
import { runDurationMs, runStatusTone, scopeLabel } from "./history/runLabels";

function run(id: string, change: Partial<HealthRun> = {}): HealthRun {
  return {
    id,
    scope: "all",
    scopeRef: null,
    startedAt: "2026-03-01T10:00:00Z",
    finishedAt: "2026-03-01T10:00:02.500Z",
    requested: 5,
    completed: 5,
    succeeded: 3,
    failed: 1,
    cancelled: 1,
    skipped: 2,
    status: "completed",
    isDemo: false,
    ...change,
  };
}

function renderPage() {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter>
        <HistoryPage />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

function cells(row: HTMLElement): string[] {
  return [...row.querySelectorAll("td")].map((cell) => cell.textContent ?? "");
}

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("run labels", () => {
  it.each([
    ["all", "Check All"],
    ["company", "Company"],
    ["selected", "Selected"],
    ["server", "Single server"],
    ["nightly", "nightly"],
  ])("scope %s reads %s", (scope, label) => expect(scopeLabel(scope)).toBe(label));

  it.each([
    ["completed", "status-good"],
    ["running", "status-unknown"],
    ["cancelled", "status-unknown"],
    ["interrupted", "status-warning"],
    ["exploded", "status-unknown"],
  ])("status %s has tone %s", (status, tone) => expect(runStatusTone(status)).toBe(tone));

  it("a run without an end or with an unreadable time has no duration", () => {
    expect(runDurationMs(run("a"))).toBe(2500);
    expect(runDurationMs(run("a", { finishedAt: null }))).toBeNull();
    expect(runDurationMs(run("a", { startedAt: "soon" }))).toBeNull();
  });
});

describe("history page", () => {
  let shell: FakeShell;

  beforeEach(() => {
    shell = installFakeShell();
    shell.handle("list_accounts", () => [{ id: "acc-1", displayName: "Acme Corp" }]);
    shell.handle("list_servers", () => [{ id: "srv-1", name: "acme-web-2" }]);
  });

  it("asks for 100 runs and writes each row's scope, status, counts and duration", async () => {
    shell.handle("list_health_runs", () => [
      run("r1", { scope: "company", scopeRef: "acc-1", status: "running", finishedAt: null }),
      run("r2", { scope: "server", scopeRef: "srv-gone", isDemo: true }),
      run("r3"),
    ]);
    renderPage();
    const toggles = await screen.findAllByRole("button", { name: /^Show failures of / });
    // Each names its run: a screen reader can tell them apart.
    await waitFor(() =>
      expect(toggles[0].getAttribute("aria-label")).toMatch(/^Show failures of Company · Acme Corp, started .+$/),
    );
    expect(toggles.map((toggle) => toggle.getAttribute("aria-label")?.replace(/, started .*$/, ""))).toEqual([
      "Show failures of Company · Acme Corp",
      "Show failures of Single server",
      "Show failures of Check All",
    ]);
    expect(shell.callsOf("list_health_runs")).toEqual([{ limit: 100 }]);
    const rows = screen.getAllByRole("row").slice(1);
    await waitFor(() => expect(cells(rows[0])[2]).toBe("Company · Acme Corp"));
    expect(cells(rows[0]).slice(3)).toEqual(["Running", "5", "3", "1", "3", "—"]);
    // A server that is no longer listed leaves only the label.
    expect(cells(rows[1])[2]).toBe("Single serverdemo");
    expect(within(rows[1]).getByText("demo").className).toContain("tone-status-warning");
    expect(cells(rows[2])[2]).toBe("Check All");
    expect(cells(rows[2])[8]).toMatch(/^2[.,]5 s$/);
  });

  it("opening a run loads its failures once and names their servers", async () => {
    shell.handle("list_health_runs", () => [run("r1")]);
    shell.handle("get_health_run", ({ runId }) => ({
      run: run(String(runId)),
      errors: [
        {
          id: "e1",
          runId,
          sampleId: null,
          serverId: "srv-1",
          occurredAt: "",
          kind: "timed_out",
          detail: "ssh: timed out",
        },
        { id: "e2", runId, sampleId: null, serverId: "srv-9", occurredAt: "", kind: "weird_kind", detail: "boom" },
      ],
    }));
    renderPage();
    const toggle = await screen.findByRole("button", { name: /^Show failures of / });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(shell.callsOf("get_health_run")).toEqual([]);
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    const link = await screen.findByRole("link", { name: "acme-web-2" });
    expect(link.getAttribute("href")).toBe("/servers/srv-1");
    expect(screen.getByText("Timed out").className).toContain("tone-status-serious");
    expect(screen.getByText("ssh: timed out")).toBeTruthy();
    expect(screen.getByText("weird_kind")).toBeTruthy();
    expect(screen.getByRole("link", { name: "server" }).getAttribute("href")).toBe("/servers/srv-9");
    fireEvent.click(toggle);
    expect(screen.queryByText("ssh: timed out")).toBeNull();
    fireEvent.click(toggle);
    expect(await screen.findByText("ssh: timed out")).toBeTruthy();
    expect(shell.callsOf("get_health_run")).toEqual([{ runId: "r1" }]);
  });

  it("a run whose readings could not be stored says why beside its status", async () => {
    const why = "The readings could not be stored: Local database error: disk I/O error";
    shell.handle("list_health_runs", () => [run("r1", { storageError: why }), run("r2")]);
    renderPage();
    await screen.findAllByRole("button", { name: /^Show failures of / });
    const rows = screen.getAllByRole("row").slice(1);
    expect(cells(rows[0])[3]).toBe(`Completed${why}`);
    expect(within(rows[0]).getByText(why).getAttribute("title")).toBe(why);
    expect(cells(rows[1])[3]).toBe("Completed");
  });

  it("a run without failures says so", async () => {
    shell.handle("list_health_runs", () => [run("r1", { failed: 0 })]);
    shell.handle("get_health_run", () => ({ run: run("r1", { failed: 0 }), errors: [] }));
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: /^Show failures of / }));
    expect(await screen.findByText("No failures in this run.")).toBeTruthy();
  });

  const refused = "The readings could not be stored: Local database error: attempt to write a readonly database";
  it.each([
    {
      name: "none of its failures stored, the reason known to this session",
      failed: 6,
      listed: 0,
      storageError: refused,
      says: `No details are stored for 6 failed checks. ${refused}`,
    },
    {
      name: "its servers removed since",
      failed: 16,
      listed: 0,
      storageError: undefined,
      says: "No details are stored for 16 failed checks. They could not be stored, or their servers have been removed since.",
    },
    {
      name: "one of two failures stored",
      failed: 2,
      listed: 1,
      storageError: undefined,
      says: "No details are stored for 1 failed check. They could not be stored, or their servers have been removed since.",
    },
  ])("a failed count without its details says so: $name", async ({ failed, listed, storageError, says }) => {
    const detail = run("r1", { failed, storageError });
    const errors = Array.from({ length: listed }, (_, i) => ({
      id: `e${i}`,
      runId: "r1",
      sampleId: null,
      serverId: `srv-${i}`,
      occurredAt: "2026-03-01T10:00:01Z",
      kind: "storage_failed",
      detail: refused,
    }));
    shell.handle("list_health_runs", () => [detail]);
    shell.handle("get_health_run", () => ({ run: detail, errors }));
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: /^Show failures of / }));
    expect(await screen.findByText(says)).toBeTruthy();
    expect(screen.queryByText("No failures in this run.")).toBeNull();
    expect(screen.queryAllByText("Not stored")).toHaveLength(listed);
  });

  it("no runs shows the empty state", async () => {
    shell.handle("list_health_runs", () => []);
    renderPage();
    expect(await screen.findByText("No checks run yet")).toBeTruthy();
    expect(screen.getByText(/Health checks only run when you click Check\./)).toBeTruthy();
  });

  it("a failed load offers a retry that reloads", async () => {
    let fail = true;
    shell.handle("list_health_runs", () => {
      if (fail) throw { kind: "database", message: "database is locked" };
      return [run("r1")];
    });
    renderPage();
    expect(await screen.findByText("database is locked")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("button", { name: /^Show failures of / })).toBeTruthy();
  });
});
