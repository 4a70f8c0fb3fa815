// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { CorvaneBridge } from "../../../lib/bridge";
import { createQueryClient } from "../../../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../../test/fakeShell";
import { sampleServer } from "../../../test/serverFixture";
import { LiveTab } from "./LiveTab";

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  let next = 0;
  shell.handle("start_live_session", ({ serverId }) => {
    next += 1;
    return { sessionId: `live-${next}`, serverId, intervalSecs: 2, maxSeconds: 600, demo: true };
  });
  shell.handle("stop_live_session", () => null);
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

async function opened(server = sampleServer()) {
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <LiveTab server={server} />
    </QueryClientProvider>,
  );
  await waitFor(() => expect(shell.listenerCount("live-event")).toBe(1));
  return view;
}

const emit = (payload: unknown) => act(() => shell.emit("live-event", payload));

async function startLive() {
  fireEvent.click(screen.getByRole("button", { name: "Start live view" }));
  expect(await screen.findByText(/· stops in 10:00$/)).toBeTruthy();
}

describe("live tab", () => {
  it("walks from off through connecting and connected to live, ignoring other sessions", async () => {
    await opened();
    expect(screen.getByText("Live view is off")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start live view" }));
    expect(screen.getByText(/^Connecting over SSH… \d+ s$/)).toBeTruthy();
    expect(await screen.findByText("Updates every 2 s over one read-only SSH session · stops in 10:00")).toBeTruthy();
    expect(screen.getByText("simulated (demo)")).toBeTruthy();
    expect(shell.callsOf("start_live_session")).toEqual([{ serverId: "srv-1" }]);
    emit({ sessionId: "someone-else", kind: "status", state: "connected" });
    expect(screen.getByText(/^Connecting over SSH…/)).toBeTruthy();
    emit({ sessionId: "live-1", kind: "status", state: "connected" });
    expect(screen.getByText("Connected · first reading in a moment")).toBeTruthy();
    emit({ sessionId: "live-1", kind: "sample", sample: { t: 1, cpuPercent: 12 } });
    expect(screen.getByText("Live")).toBeTruthy();
  });

  it("Stop ends the session in the core once; Start again starts a new one", async () => {
    await opened();
    await startLive();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.getByText("Live view stopped")).toBeTruthy();
    await waitFor(() => expect(shell.callsOf("stop_live_session")).toEqual([{ sessionId: "live-1" }]));
    // A late event of the stopped session changes nothing.
    emit({ sessionId: "live-1", kind: "sample", sample: { t: 2 } });
    expect(screen.getByText("Live view stopped")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    expect(await screen.findByText(/· stops in 10:00$/)).toBeTruthy();
    expect(shell.callsOf("start_live_session")).toHaveLength(2);
  });

  it("leaving the tab stops the session and removes the listener", async () => {
    const view = await opened();
    await startLive();
    view.unmount();
    await waitFor(() => expect(shell.callsOf("stop_live_session")).toEqual([{ sessionId: "live-1" }]));
    expect(shell.listenerCount("live-event")).toBe(0);
  });

  it("a listener registered only after the tab closed is removed at once", async () => {
    const bridge = (globalThis as { __CORVANE__?: CorvaneBridge }).__CORVANE__ as CorvaneBridge;
    const register = bridge.listen;
    let release: () => void = () => undefined;
    bridge.listen = (event, handler) => new Promise((resolve) => (release = () => resolve(register(event, handler))));
    const view = render(
      <QueryClientProvider client={createQueryClient()}>
        <LiveTab server={sampleServer()} />
      </QueryClientProvider>,
    );
    view.unmount();
    await act(async () => release());
    await waitFor(() => expect(shell.listenerCount("live-event")).toBe(0));
  });

  it("an ended status shows no callout; an error status shows its message and hint", async () => {
    await opened();
    await startLive();
    emit({ sessionId: "live-1", kind: "status", state: "ended", message: "time limit reached" });
    expect(screen.getByText("Live view stopped")).toBeTruthy();
    expect(screen.queryByText("time limit reached")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    expect(await screen.findByText(/· stops in 10:00$/)).toBeTruthy();
    emit({ sessionId: "live-2", kind: "status", state: "error", message: "Permission denied", hint: "Check the key" });
    expect(screen.getByText("Live view failed")).toBeTruthy();
    const callout = screen.getByText("Permission denied").closest("[role=status]") as HTMLElement;
    expect(callout.className).toContain("tone-status-critical");
    expect(callout.textContent).toContain("Check the key");
    // The core ended it; leaving must not stop it again.
    cleanup();
    expect(shell.callsOf("stop_live_session")).toEqual([]);
  });

  it("a failed start shows the error's message", async () => {
    shell.handle("start_live_session", () => {
      throw { kind: "ssh", message: "SSH is not configured for this server." };
    });
    await opened();
    fireEvent.click(screen.getByRole("button", { name: "Start live view" }));
    expect(await screen.findByText("SSH is not configured for this server.")).toBeTruthy();
    expect(screen.getByText("Live view failed")).toBeTruthy();
  });

  it("the readings show the latest sample's tiles, cores and processes, and stay after Stop", async () => {
    await opened(sampleServer({ health: { ...sampleServer().health, cpuCount: 4 } }));
    expect(screen.queryByText("Per core")).toBeNull();
    await startLive();
    expect(screen.getByText("Waiting for data…")).toBeTruthy();
    expect(screen.getByText("4 cores")).toBeTruthy();
    emit({
      sessionId: "live-1",
      kind: "sample",
      sample: {
        t: 1,
        cpuPercent: 97,
        iowaitPercent: 0,
        perCore: [90.4, 1],
        load1: 3,
        memPercent: 50,
        memUsed: 1024 ** 3,
        memTotal: 2 * 1024 ** 3,
        netRxBps: 2048,
        netTxBps: null,
        topCpu: [{ name: "php-fpm", count: 3, cpu: 150, mem: 12 }],
        topMem: [{ name: "mysqld", count: 1, cpu: 4, mem: 30 }],
      },
    });
    expect(screen.getByText("97%").className).toContain("tone-status-critical");
    expect(screen.getByText("2 cores")).toBeTruthy();
    expect(screen.getByText("1.50× cores")).toBeTruthy();
    expect(screen.getByText("1 GiB of 2 GiB")).toBeTruthy();
    expect(screen.getByText("↓ 2 KiB/s")).toBeTruthy();
    expect(screen.getByText("↑ —")).toBeTruthy();
    expect(screen.getByText("2 logical CPUs")).toBeTruthy();
    expect(screen.getByLabelText("Core 0: 90.4%")).toBeTruthy();
    expect(screen.getByText("×3")).toBeTruthy();
    // The charts' script loads on first use; a busy machine can take a while.
    for (const title of ["CPU", "Memory", "Network", "Disk"]) {
      expect(
        await screen.findByRole("img", { name: `${title} over the last few minutes` }, { timeout: 60_000 }),
      ).toBeTruthy();
    }
    expect(screen.queryByText(/fit in one reading/)).toBeNull();
    emit({
      sessionId: "live-1",
      kind: "sample",
      sample: {
        t: 3,
        topCpu: [{ name: "php-fpm", count: 3, cpu: 150, mem: 12 }],
        topMem: [{ name: "mysqld", count: 1, cpu: 4, mem: 30 }],
        processesCut: { listed: 9412, leftOut: 10_601 },
      },
    });
    expect(
      screen.getByText(
        "Only 9,412 of 20,013 processes fit in one reading; the lists count those using the most CPU, then memory.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "By memory" }));
    expect(screen.getByText("mysqld")).toBeTruthy();
    expect(screen.queryByText("php-fpm")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.getByText("mysqld")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    expect(screen.queryByText("mysqld")).toBeNull();
  });

  it("without SSH settings the start is disabled and SSH comes first", async () => {
    await opened(sampleServer({ ssh: null }));
    expect((screen.getByRole("button", { name: "Start live view" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Set up SSH for this server first (SSH tab).")).toBeTruthy();
  });

  it("a start answered after Stop is ended at once", async () => {
    let answer: (value: unknown) => void = () => undefined;
    shell.handle("start_live_session", () => new Promise((resolve) => (answer = resolve)));
    await opened();
    fireEvent.click(screen.getByRole("button", { name: "Start live view" }));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await act(async () =>
      answer({ sessionId: "late", serverId: "srv-1", intervalSecs: 2, maxSeconds: 600, demo: false }),
    );
    await waitFor(() => expect(shell.callsOf("stop_live_session")).toEqual([{ sessionId: "late" }]));
    expect(screen.getByText("Live view stopped")).toBeTruthy();
  });
});
