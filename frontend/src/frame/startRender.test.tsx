// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { TooltipProvider } from "../components/ui/Tooltip";
import type { OverviewSummary } from "../lib/api";
import { markWhenDrawn } from "../lib/drawnMark";
import { createQueryClient, prefetchStartData, queryKeys } from "../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { servers } from "../test/serverFixtures";
import { sampleSettings } from "../test/settingsFixture";
import { AppRoutes } from "./App";
import { renderWhenStartDataIn, startRoute } from "./startRender";

const summary: OverviewSummary = {
  totalServers: 3,
  activeServers: 3,
  missingServers: 0,
  configuredSsh: 3,
  neverChecked: 0,
  revokedHidden: 0,
  counts: { healthy: 2, warning: 1, critical: 0, unreachable: 0, unknown: 0, stale: 0 },
  lastCheckAt: null,
  accounts: 2,
  activeRun: null,
  demoMode: true,
};

const fleet = servers(3);
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("get_overview_summary", () => summary);
  shell.handle("get_settings", () => ({
    settings: sampleSettings({ autoCheckUpdates: false }),
    recoveredFromCorruption: false,
  }));
  shell.handle("get_app_info", () => ({ version: "0.1.8", demoMode: true }));
  shell.handle("list_servers", () => fleet);
  shell.handle("list_accounts", () => [{ id: "acc-1", displayName: "Acme" }]);
  shell.handle("shell:app.version", () => "0.1.8");
});

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

describe("the start route", () => {
  it.each([
    ["", "/"],
    ["#", "/"],
    ["#/", "/"],
    ["#/?status=critical", "/"],
    ["#/servers", "/servers"],
    ["#/servers/srv-1?tab=live", "/servers/srv-1"],
    ["#/welcome", "/welcome"],
  ])("%j opens %s", (hash, route) => {
    expect(startRoute(hash)).toBe(route);
  });
});

describe("the start's commands", () => {
  const frame = ["get_overview_summary", "get_settings", "get_app_info"];
  it.each([
    ["/", [...frame, "list_servers", "list_accounts"]],
    ["/settings", frame],
    ["/servers/srv-1", frame],
    ["/welcome", []],
  ])("on %s all go out at once: %j", async (route, commands) => {
    const cache = createQueryClient();
    const done = prefetchStartData(cache, route);
    // Sent before the first of them is answered.
    expect(shell.calls.map((call) => call.command).sort()).toEqual([...commands].sort());
    await done;
    if (route === "/") {
      expect(cache.getQueryData(queryKeys.overview)).toEqual(summary);
      expect(cache.getQueryData(queryKeys.servers)).toEqual(fleet);
    }
  });

  it("a failed command still lets the start go on", async () => {
    shell.handle("get_settings", () => {
      throw { kind: "database", message: "locked" };
    });
    const cache = createQueryClient();
    cache.setDefaultOptions({ queries: { retry: false } });
    await expect(prefetchStartData(cache, "/")).resolves.toBeUndefined();
    expect(cache.getQueryState(queryKeys.settings)?.status).toBe("error");
    expect(cache.getQueryData(queryKeys.overview)).toEqual(summary);
  });

  it("the overview's first render shows the fetched summary, with no loading state in between", async () => {
    const cache = createQueryClient();
    await prefetchStartData(cache, "/");
    render(
      <QueryClientProvider client={cache}>
        <TooltipProvider>
          <MemoryRouter initialEntries={["/"]}>
            <AppRoutes />
          </MemoryRouter>
        </TooltipProvider>
      </QueryClientProvider>,
    );
    // Read in the same task as the render: a suspended page or a placeholder would show here.
    expect(screen.getByRole("heading", { name: "Overview" })).toBeTruthy();
    expect(document.querySelector("main header p")?.textContent).toMatch(/^2 companies · last check/);
    const before = shell.calls.length;
    await screen.findByRole("link", { name: "Overview" });
    expect(shell.calls.slice(before).map((call) => call.command)).not.toContain("get_overview_summary");
  });
});

describe("the first render", () => {
  it("happens as soon as the start's figures are in", async () => {
    vi.useFakeTimers();
    const render = vi.fn();
    let answer!: () => void;
    const rendered = renderWhenStartDataIn(new Promise<void>((resolve) => (answer = resolve)), render, 150);
    await vi.advanceTimersByTimeAsync(0);
    expect(render).not.toHaveBeenCalled();
    answer();
    await rendered;
    expect(render).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("does not wait longer than its limit for an answer that does not come", async () => {
    vi.useFakeTimers();
    const render = vi.fn();
    const rendered = renderWhenStartDataIn(new Promise<void>(() => undefined), render, 150);
    await vi.advanceTimersByTimeAsync(149);
    expect(render).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await rendered;
    expect(render).toHaveBeenCalledTimes(1);
  });
});

describe("the drawn mark", () => {
  it("is set once, after the frame that shows the page has been drawn", async () => {
    performance.clearMarks("test-shown");
    markWhenDrawn("test-shown");
    markWhenDrawn("test-shown");
    expect(performance.getEntriesByName("test-shown")).toHaveLength(0);
    await waitFor(() => expect(performance.getEntriesByName("test-shown")).toHaveLength(1));
    markWhenDrawn("test-shown");
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(performance.getEntriesByName("test-shown")).toHaveLength(1);
  });
});
