// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { RunProgressStack } from "../components/RunProgress";
import { MetricBar } from "../components/StatusPieces";
import { TooltipProvider } from "../components/ui/Tooltip";
import { shouldStartDrag } from "../lib/dragRegion";
import { createQueryClient } from "../lib/queries";
import { RunProgressStore, type RunProgress } from "../lib/runProgressStore";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { sampleSettings } from "../test/settingsFixture";
import { AppRoutes } from "./App";
import { PageErrorBoundary } from "./PageErrorBoundary";

function entry(runId: string, change: Partial<RunProgress> = {}): RunProgress {
  return {
    runId,
    scope: "all",
    status: "completed",
    requested: 9,
    completed: 9,
    succeeded: 8,
    failed: 1,
    cancelled: 0,
    skipped: 0,
    inFlight: [],
    lastResult: null,
    isDemo: false,
    ...change,
  };
}

afterEach(() => {
  cleanup();
  removeFakeShell();
});

describe("routes and frame", () => {
  let shell: FakeShell;

  beforeEach(() => {
    shell = installFakeShell();
    shell.handle("get_app_info", () => ({ version: "0.1.8", demoMode: true }));
    shell.handle("get_settings", () => ({
      settings: sampleSettings({ autoCheckUpdates: false }),
      recoveredFromCorruption: false,
    }));
    shell.handle("get_overview_summary", () => ({
      counts: { critical: 2, unreachable: 1, healthy: 3, warning: 0, unknown: 0, stale: 0 },
    }));
    shell.handle("shell:app.version", () => "0.1.8");
  });

  const at = (path: string) =>
    render(
      <QueryClientProvider client={createQueryClient()}>
        <TooltipProvider>
          <MemoryRouter initialEntries={[path]}>
            <AppRoutes />
          </MemoryRouter>
        </TooltipProvider>
      </QueryClientProvider>,
    );

  it.each([
    ["/", "Overview"],
    ["/servers", "All Servers"],
    ["/history", "Health History"],
    ["/companies", "Companies"],
    ["/ssh", "SSH Profiles"],
    ["/settings", "Settings"],
  ])("%s shows its header inside the frame", { timeout: 120_000 }, async (path, title) => {
    at(path);
    // A page script loads on first use; on a busy machine that takes a while.
    expect(await screen.findByRole("heading", { level: 1, name: title }, { timeout: 60_000 })).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
  });

  it("the frame has the demo banner, the nav entries and the attention count on All Servers", async () => {
    at("/servers/abc");
    expect(await screen.findByText(/^DEMO MODE — fixture data from a mock Dizoz API/)).toBeTruthy();
    const nav = screen.getByRole("navigation", { name: "Main" });
    const links = [...nav.querySelectorAll("a")].map((link) => link.textContent);
    expect(links[0]).toBe("Overview");
    expect(links.slice(2)).toEqual(["Health History", "Companies", "SSH Profiles", "Settings"]);
    const servers = screen.getByRole("link", { name: /All Servers/ });
    expect(await screen.findByLabelText("3 servers need attention")).toBeTruthy();
    // Active on every path below /servers.
    expect(servers.getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("link", { name: "Overview" }).getAttribute("aria-current")).toBeNull();
  });

  it("a path no route matches draws nothing at all", async () => {
    const { container } = at("/nowhere");
    await act(async () => undefined);
    expect(container.innerHTML).toBe("");
  });

  it("the welcome page has no frame", async () => {
    at("/welcome");
    expect(await screen.findByRole("heading", { name: "Welcome to Corvane" })).toBeTruthy();
    expect(screen.queryByRole("navigation", { name: "Main" })).toBeNull();
  });
});

describe("PageErrorBoundary", () => {
  function Broken(): never {
    throw new Error("page exploded");
  }

  it("shows the error with a way home, and clears on another path", async () => {
    // React and the boundary report the caught error; the test wants only what is drawn.
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let home = 0;
    const view = render(
      <PageErrorBoundary onGoHome={() => home++}>
        <Broken />
      </PageErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "This page hit an error" })).toBeTruthy();
    expect(screen.getByText("page exploded")).toBeTruthy();
    view.rerender(
      <PageErrorBoundary onGoHome={() => home++}>
        <p>fine now</p>
      </PageErrorBoundary>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Go to Overview" }));
    expect(home).toBe(1);
    expect(await screen.findByText("fine now")).toBeTruthy();
    quiet.mockRestore();
  });
});

describe("RunProgressStack", () => {
  it("shows the three added last and the next older one after a dismiss", async () => {
    const store = new RunProgressStore();
    for (const id of ["r1", "r2", "r3", "r4", "r5"]) store.applyProgress(entry(id, { completed: Number(id[1]) }));
    render(<RunProgressStack store={store} />);
    const counts = () =>
      [...screen.getByRole("region", { name: "Health check progress" }).querySelectorAll("[aria-live]")].map(
        (n) => n.textContent,
      );
    expect(counts()).toEqual(["3/9", "4/9", "5/9"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[2]);
    await waitFor(() => expect(counts()).toEqual(["2/9", "3/9", "4/9"]));
  });

  it("a running card names its scope, what is in flight, and only counts above zero", () => {
    const store = new RunProgressStore();
    store.applyProgress(
      entry("r1", {
        status: "running",
        scope: "company",
        completed: 3,
        requested: 10,
        skipped: 2,
        isDemo: true,
        inFlight: [
          { serverId: "a", serverName: "web-1" },
          { serverId: "b", serverName: "db-1" },
        ],
      }),
    );
    render(<RunProgressStack store={store} />);
    expect(screen.getByText("Checking company")).toBeTruthy();
    expect(screen.getByText("DEMO")).toBeTruthy();
    expect(screen.getByText("2 skipped (no SSH / already running)")).toBeTruthy();
    expect(screen.queryByText(/cancelled/)).toBeNull();
    expect(screen.getByText("Now: web-1, db-1")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Cancel health check" })).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("30");
  });
});

describe("MetricBar", () => {
  it.each([
    [0.5, "3%", "CPU 0.5%"],
    [140, "100%", "CPU 140%"],
    [42, "42%", "CPU 42%"],
  ])("%o draws a %s bar", (value, width, label) => {
    render(<MetricBar label="CPU" value={value} warning={80} critical={95} />);
    expect(screen.getByTestId("metric-fill").style.width).toBe(width);
    expect(screen.getByRole("img", { name: label })).toBeTruthy();
  });

  it("a missing value is a dash, a stale one says so", () => {
    render(<MetricBar label="Memory" value={null} warning={80} critical={95} />);
    expect(screen.getByLabelText("Memory unavailable").textContent).toBe("—");
    render(<MetricBar label="Disk" value={91} warning={80} critical={95} stale />);
    expect(screen.getByRole("img", { name: "Disk 91% (stale)" })).toBeTruthy();
  });
});

describe("drag regions", () => {
  it("start only from a main-button press outside the region's controls", () => {
    document.body.innerHTML = `<header data-drag-region><h1 id="t">Title</h1><button id="b"><svg id="i"></svg></button></header><p id="o">x</p>`;
    const at = (id: string, button = 0) => shouldStartDrag({ button, target: document.getElementById(id) });
    expect(at("t")).toBe(true);
    expect(at("t", 2)).toBe(false);
    expect(at("b")).toBe(false);
    expect(at("i")).toBe(false);
    expect(at("o")).toBe(false);
  });
});
