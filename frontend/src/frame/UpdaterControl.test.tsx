// @vitest-environment happy-dom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createQueryClient } from "../lib/queries";
import { RunProgressStore } from "../lib/runProgressStore";
import type { Update } from "../lib/shell";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, RESTART_NOTICE_MS, UpdaterControl } from "./UpdaterControl";

const update: Update = {
  rid: 7,
  currentVersion: "0.1.8",
  version: "0.2.0",
  date: "2026-11-02T10:00:00Z",
  body: "Faster checks.\nFewer clicks.",
  rawJson: {},
};

function settings(autoCheckUpdates: boolean) {
  return { settings: { autoCheckUpdates, theme: "system" }, recoveredFromCorruption: false };
}

const tick = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("UpdaterControl", () => {
  let shell: FakeShell;
  let store: RunProgressStore;
  let autoCheck: boolean;
  let feed: () => unknown;

  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
    store = new RunProgressStore();
    autoCheck = true;
    feed = () => update;
    shell.handle("shell:app.version", () => "0.1.8");
    shell.handle("get_settings", () => settings(autoCheck));
    shell.handle("shell:updater.check", () => feed());
    shell.handle("shell:resource.close", () => null);
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    removeFakeShell();
  });

  let cache = createQueryClient();
  const show = () => {
    cache = createQueryClient();
    return render(
      <QueryClientProvider client={cache}>
        <UpdaterControl store={store} />
      </QueryClientProvider>,
    );
  };
  const checks = () => shell.callsOf("shell:updater.check").length;

  it("checks silently 3 s after it appears and every 6 hours; a silent find opens no dialog", async () => {
    show();
    await tick();
    expect(screen.getByText("v0.1.8")).toBeTruthy();
    await tick(FIRST_CHECK_MS - 1);
    expect(checks()).toBe(0);
    await tick(1);
    expect(checks()).toBe(1);
    expect(screen.getByRole("button", { name: "Update to v0.2.0" })).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    await tick(CHECK_EVERY_MS);
    expect(checks()).toBe(2);
    await tick(CHECK_EVERY_MS);
    expect(checks()).toBe(3);
  });

  it("with the setting off checks only when clicked, and a clicked find opens the dialog", async () => {
    autoCheck = false;
    show();
    await tick();
    await tick(CHECK_EVERY_MS + FIRST_CHECK_MS);
    expect(checks()).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    expect(checks()).toBe(1);
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Corvane v0.2.0");
    expect(dialog.textContent).toContain(`You have v0.1.8. Released ${new Date(update.date!).toLocaleDateString()}.`);
    expect(dialog.textContent).toContain("Faster checks.\nFewer clicks.");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a clicked check refuses while one is under way, and reports what it found or why it failed", async () => {
    let answer: (value: unknown) => void = () => undefined;
    feed = () => new Promise((resolve) => (answer = resolve));
    autoCheck = false;
    show();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    const busy = screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement;
    expect(busy.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(busy);
    expect(checks()).toBe(1);
    answer(null);
    await tick();
    expect(screen.getByRole("button", { name: "Up to date" })).toBeTruthy();

    feed = () => {
      throw "The update feed could not be read: HTTP 503.";
    };
    const alertRegion = screen.getByRole("alert");
    expect(alertRegion.textContent).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "Up to date" }));
    await tick();
    const error = screen.getByRole("button", { name: "The update feed could not be read: HTTP 503." });
    expect(error.getAttribute("title")).toBe("The update feed could not be read: HTTP 503.");
    // Announced: it appears inside an alert region that was there before it.
    expect(error.closest("[role=alert]")).toBe(alertRegion);
    fireEvent.click(error);
    await tick();
    expect(screen.queryByText(/HTTP 503/)).toBeNull();
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
  });

  it("turning the setting off cancels both timers; turning it on starts afresh", async () => {
    show();
    await tick(FIRST_CHECK_MS);
    expect(checks()).toBe(1);
    await act(async () => cache.setQueryData(["settings"], settings(false)));
    await tick(CHECK_EVERY_MS * 2);
    expect(checks()).toBe(1);
    await act(async () => cache.setQueryData(["settings"], settings(true)));
    await tick(FIRST_CHECK_MS - 1);
    expect(checks()).toBe(1);
    await tick(1);
    expect(checks()).toBe(2);
  });

  it("a failed silent check leaves no trace", async () => {
    feed = () => {
      throw "offline";
    };
    show();
    await tick(FIRST_CHECK_MS);
    expect(checks()).toBe(1);
    expect(screen.queryByText("offline")).toBeNull();
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeTruthy();
  });

  it("installing shows progress at 5 % without a length, cannot be closed, then restarts", async () => {
    let finish: () => void = () => undefined;
    shell.handle(
      "shell:updater.download_and_install",
      () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    );
    let shownAtRestart: string | null | undefined;
    shell.handle("shell:process.restart", () => {
      shownAtRestart = document.querySelector("[role=dialog]")?.textContent;
      return new Promise(() => undefined);
    });
    autoCheck = false;
    show();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Install & restart" }));
    await tick();
    expect(shell.callsOf("shell:updater.download_and_install")).toEqual([{ rid: 7 }]);

    shell.emit("updater://download", { rid: 7, event: "Started", data: { contentLength: null } });
    shell.emit("updater://download", { rid: 7, event: "Progress", data: { chunkLength: 1536 } });
    shell.emit("updater://download", { rid: 8, event: "Progress", data: { chunkLength: 999_999 } });
    await tick();
    const bar = screen.getByRole("progressbar", { name: "Update download" });
    expect(bar.getAttribute("aria-valuenow")).toBe("5");
    expect(screen.getByText("1.5 KiB")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();

    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await tick();
    expect(screen.getByRole("dialog")).toBeTruthy();

    shell.emit("updater://download", { rid: 7, event: "Started", data: { contentLength: 6144 } });
    shell.emit("updater://download", { rid: 7, event: "Progress", data: { chunkLength: 1536 } });
    await tick();
    expect(bar.getAttribute("aria-valuenow")).toBe("50");
    expect(screen.getByText("3 KiB / 6 KiB")).toBeTruthy();

    finish();
    await tick();
    expect(screen.getByRole("dialog").textContent).toContain("Restarting…");
    expect(screen.getByRole("dialog").textContent).toContain("The update is installed.");
    // The title stays up for a moment before the process goes away.
    expect(shell.callsOf("shell:process.restart")).toHaveLength(0);
    await tick(RESTART_NOTICE_MS);
    expect(shell.callsOf("shell:process.restart")).toHaveLength(1);
    expect(shownAtRestart).toContain("Restarting…");
    expect(shell.listenerCount("updater://download")).toBe(0);
  });

  it("a failed install closes the dialog and says why in the footer", async () => {
    shell.handle("shell:updater.download_and_install", () => {
      throw "The update's signature does not match the built-in key.";
    });
    autoCheck = false;
    show();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Install & restart" }));
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Update failed: The update's signature does not match the built-in key.")).toBeTruthy();
    expect(shell.callsOf("shell:process.restart")).toHaveLength(0);
  });

  it("while a health check runs, installing waits and a warning says why", async () => {
    store.applyProgress({
      runId: "r1",
      scope: "all",
      status: "running",
      requested: 2,
      completed: 0,
      succeeded: 0,
      failed: 0,
      cancelled: 0,
      skipped: 0,
      inFlight: [],
      lastResult: null,
      isDemo: false,
    });
    autoCheck = false;
    show();
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await tick();
    const install = screen.getByRole("button", { name: "Install & restart" }) as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    expect(screen.getByRole("dialog").textContent).toContain(
      "A health check is running. Installing restarts the app and cancels it, so wait for it to finish.",
    );
    await act(async () => store.applyProgress({ ...store.getSnapshot()[0], status: "completed", completed: 2 }));
    expect(install.disabled).toBe(false);
    expect(screen.getByRole("dialog").textContent).not.toContain("A health check is running.");
  });
});
