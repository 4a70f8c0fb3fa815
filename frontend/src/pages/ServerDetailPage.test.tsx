// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { TooltipProvider } from "../components/ui/Tooltip";
import type { ServerDetail } from "../lib/api";
import { createQueryClient } from "../lib/queries";
import { runProgressStore } from "../lib/runProgressStore";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { sampleDetail, sampleRecord } from "../test/serverFixture";
import ServerDetailPage from "./ServerDetailPage";

let shell: FakeShell;
// The history tab's script loads on first use; a busy machine can take a while.
const lazyChunk = { timeout: 60_000 };
const TEST_DEADLINE = 30_000;
let detail: ServerDetail;

function renderAt(path: string) {
  const router = createMemoryRouter(
    [
      { path: "/servers/:id", element: <ServerDetailPage /> },
      { path: "/servers", element: <p>server list</p> },
    ],
    { initialEntries: ["/servers", path], initialIndex: 1 },
  );
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <RouterProvider router={router} />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return router;
}

beforeEach(() => {
  shell = installFakeShell();
  detail = sampleDetail();
  shell.handle("get_server", () => detail);
  shell.handle("get_server_history", () => ({ successful: [], failures: [] }));
});

afterEach(() => {
  cleanup();
  removeFakeShell();
  for (const run of runProgressStore.getSnapshot()) runProgressStore.dismiss(run.runId);
});

describe("server detail frame", () => {
  it("a server the core does not know shows the error card with its message", async () => {
    shell.handle("get_server", () => {
      throw { kind: "not_found", message: "Server not found." };
    });
    renderAt("/servers/gone");
    expect(await screen.findByText("Server not found.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  it("the header names the server, its state and address, and offers Dizoz only with an address", async () => {
    renderAt("/servers/srv-1");
    expect(await screen.findByRole("heading", { level: 1, name: "acme-web-2" })).toBeTruthy();
    expect(screen.getByText("Warning")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy 203.0.113.7" })).toBeTruthy();
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(screen.getByRole("link", { name: "All servers" }).getAttribute("href")).toBe("/servers");
    expect(screen.queryByRole("button", { name: "Dizoz" })).toBeNull();
    cleanup();

    detail = sampleDetail({ dizozUrl: "https://dizoz.example/servers/4242" }, { ssh: null, ipAddress: null });
    renderAt("/servers/srv-1");
    expect(await screen.findByRole("button", { name: "Dizoz" })).toBeTruthy();
    expect(screen.getByText("no IP")).toBeTruthy();
    expect(screen.getByText("Not configured")).toBeTruthy();
    expect((screen.getByRole("button", { name: "SSH" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("Check now starts a check of this server and reads Checking… while a run has it in flight", async () => {
    shell.handle("check_server_health", ({ serverId }) => ({
      id: "run-1",
      scope: "server",
      scopeRef: serverId,
      startedAt: "2026-03-01T10:00:00Z",
      finishedAt: null,
      requested: 1,
      completed: 0,
      succeeded: 0,
      failed: 0,
      cancelled: 0,
      skipped: 0,
      status: "running",
      isDemo: false,
    }));
    shell.handle("list_servers", () => []);
    renderAt("/servers/srv-1");
    fireEvent.click(await screen.findByRole("button", { name: "Check now" }));
    await waitFor(() => expect(shell.callsOf("check_server_health")).toEqual([{ serverId: "srv-1" }]));
    const entry = { ...runProgressStore.getSnapshot()[0] };
    act(() =>
      runProgressStore.applyProgress({ ...entry, inFlight: [{ serverId: "srv-1", serverName: "acme-web-2" }] }),
    );
    const checking = await screen.findByRole("button", { name: /Checking…/ });
    // Busy, it keeps the focus it may have and refuses a second start.
    expect(checking.getAttribute("aria-busy")).toBe("true");
    expect(checking.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(checking);
    expect(shell.callsOf("check_server_health")).toHaveLength(1);
    act(() =>
      runProgressStore.applyProgress({ ...entry, status: "completed", completed: 1, succeeded: 1, inFlight: [] }),
    );
    expect(await screen.findByRole("button", { name: "Check now" })).toBeTruthy();
  });

  it(
    "tabs follow ?tab= by replacing the entry; an unknown value mounts no panel",
    async () => {
      const router = renderAt("/servers/srv-1?tab=bogus");
      await screen.findByRole("heading", { level: 1, name: "acme-web-2" });
      expect(screen.queryByRole("tabpanel")).toBeNull();
      // The focus passing through the tab list, as a Tab does, chooses no tab.
      act(() => screen.getByRole("tab", { name: "Health" }).focus());
      expect(screen.queryByRole("tabpanel")).toBeNull();
      expect(router.state.location.search).toBe("?tab=bogus");
      fireEvent.mouseDown(screen.getByRole("tab", { name: "History" }), { button: 0 });
      expect(await screen.findByText("No failed attempts recorded.", {}, lazyChunk)).toBeTruthy();
      expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
      expect(router.state.location.search).toBe("?tab=history");
      expect(router.state.historyAction).toBe("REPLACE");
      await act(() => router.navigate(-1));
      expect(await screen.findByText("server list")).toBeTruthy();
    },
    TEST_DEADLINE,
  );
});

describe("history tab", () => {
  it(
    "charts leave out samples without a value and a single reading is one snapshot",
    async () => {
      shell.handle("get_server_history", () => ({
        successful: [
          sampleRecord("b", "2026-03-02T10:00:00Z", { cpuPercent: null, memPercent: 64.5, isDemo: true }),
          sampleRecord("a", "2026-03-01T10:00:00Z", { cpuPercent: 12, memPercent: 50 }),
        ],
        failures: [
          {
            id: "f1",
            runId: null,
            sampleId: null,
            serverId: "srv-1",
            occurredAt: "2026-03-03T10:00:00Z",
            kind: "authentication_failed",
            detail: "Permission denied (publickey).",
          },
        ],
      }));
      renderAt("/servers/srv-1?tab=history");
      expect(await screen.findByRole("img", { name: "CPU history: 1 snapshots, latest 12%" }, lazyChunk)).toBeTruthy();
      expect(screen.getByRole("img", { name: "Memory history: 2 snapshots, latest 64.5%" })).toBeTruthy();
      expect(
        screen.getByText("1-second snapshots at check time, not sustained load · dashed: warning 80% / critical 95%"),
      ).toBeTruthy();
      // Until the settings arrive, memory uses its own default pair.
      expect(screen.getByText("2 manual snapshots · dashed: warning 85% / critical 95%")).toBeTruthy();
      expect(screen.getByText("2 readings (manual checks only)")).toBeTruthy();
      expect(screen.getByText("demo")).toBeTruthy();
      expect(screen.getByText("Authentication failed").className).toContain("tone-status-serious");
      expect(screen.getByText("Permission denied (publickey).")).toBeTruthy();
    },
    TEST_DEADLINE,
  );

  it(
    "without readings each chart says so",
    async () => {
      renderAt("/servers/srv-1?tab=history");
      expect(await screen.findAllByText("No successful readings yet", {}, lazyChunk)).toHaveLength(3);
      expect(screen.getByText("0 manual snapshots · dashed: warning 80% / critical 90%")).toBeTruthy();
    },
    TEST_DEADLINE,
  );
});

describe("lifecycle banner", () => {
  beforeEach(() => {
    shell.handle("set_server_state", () => null);
    shell.handle("list_servers", () => []);
    shell.handle("get_overview_summary", () => ({}));
    shell.handle("list_accounts", () => []);
  });

  it("an active server has no banner", async () => {
    renderAt("/servers/srv-1");
    await screen.findByRole("heading", { level: 1, name: "acme-web-2" });
    expect(screen.queryByText(/no longer returns this server|archived locally/)).toBeNull();
  });

  it("a missing server says since when and archives", async () => {
    detail = sampleDetail({}, { dizozState: "missing", missingSince: "2026-02-01T08:00:00Z" });
    renderAt("/servers/srv-1");
    const title = await screen.findByText("Dizoz no longer returns this server");
    const banner = title.closest("[role=status]") as HTMLElement;
    expect(banner.textContent).toMatch(/Missing since .+\. History is kept\. .*Nothing is changed in Dizoz\./);
    fireEvent.click(screen.getByRole("button", { name: "Archive" }));
    await waitFor(() => expect(shell.callsOf("set_server_state")).toEqual([{ id: "srv-1", dizozState: "archived" }]));
  });

  it("an archived server restores", async () => {
    detail = sampleDetail({}, { dizozState: "archived" });
    renderAt("/servers/srv-1");
    const banner = (await screen.findByText("This server is archived locally")).closest("[role=status]") as HTMLElement;
    expect(banner.textContent).not.toContain("Missing since");
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(shell.callsOf("set_server_state")).toEqual([{ id: "srv-1", dizozState: "active" }]));
  });

  it.each([
    ["succeeds", () => null],
    [
      "fails",
      () => {
        throw { kind: "database", message: "disk I/O error" };
      },
    ],
  ])("deleting the local record asks first and goes back when it %s", async (_, answer) => {
    shell.handle("delete_local_server", answer);
    detail = sampleDetail({}, { dizozState: "missing" });
    const router = renderAt("/servers/srv-1");
    fireEvent.click(await screen.findByRole("button", { name: "Delete local record" }));
    expect(await screen.findByRole("dialog", { name: "Delete local server record?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.callsOf("delete_local_server")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Delete local record" }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete permanently" }));
    expect(await screen.findByText("server list")).toBeTruthy();
    expect(shell.callsOf("delete_local_server")).toEqual([{ id: "srv-1" }]);
    expect(router.state.location.pathname).toBe("/servers");
  });
});

describe("dizoz tab", () => {
  const row = (label: string) => (screen.getByText(label).parentElement as HTMLElement).lastElementChild?.textContent;

  it("lists the Dizoz metadata with dashes for what is missing", async () => {
    detail = sampleDetail(
      {},
      {
        organizationName: "Acme Org",
        serverType: "app",
        phpVersion: "php83",
        sshPort: 22,
        privateIpAddress: null,
        size: "",
        lastSyncedAt: "",
        sites: [
          { name: "acme.test", status: "installed", aliases: [] },
          { name: "shop.acme.test", status: "installed", aliases: [] },
        ],
      },
    );
    renderAt("/servers/srv-1?tab=dizoz");
    await screen.findByText("Dizoz metadata");
    expect(row("Organization")).toBe("Acme Org");
    expect(row("Dizoz server ID")).toBe("4242");
    expect(row("PHP")).toBe("PHP 8.3");
    expect(row("Provider / region")).toBe("ocean · fra1");
    expect(row("Private IP")).toBe("—");
    expect(row("Size")).toBe("—");
    expect(row("Database")).toBe("—");
    expect(row("SSH port (Dizoz)")).toBe("22");
    expect(row("Last synced")).toBe("—");
    expect(row("Sites")).toBe("acme.test, shop.acme.test");
    expect(screen.getAllByRole("button", { name: "Copy 203.0.113.7" }).length).toBeGreaterThan(0);
  });
});
