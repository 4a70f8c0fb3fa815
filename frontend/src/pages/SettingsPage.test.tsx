// @vitest-environment happy-dom
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { AppSettings, LoadedSettings } from "../lib/api";
import { createQueryClient, queryKeys } from "../lib/queries";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { sampleSettings as settings } from "../test/settingsFixture";
import { firstSettingsProblem, type SettingsField } from "./settings/settingsRules";
import SettingsPage from "./SettingsPage";

describe("settings rules", () => {
  // [case, settings, the field the refusal is about, its message] (null: may be saved).
  it.each<[string, AppSettings, SettingsField | null, string | null]>([
    ["valid settings", settings(), null, null],
    ["a threshold of 0", settings({}, { cpuWarning: 0 }), "cpuWarning", "Enter at least 1."],
    ["a threshold over 100", settings({}, { diskCritical: 101 }), "diskCritical", "Enter at most 100."],
    ["a cleared threshold", settings({}, { memoryWarning: Number.NaN }), "memoryWarning", "Enter a number."],
    ["swap critical set out of range", settings({}, { swapCritical: 0 }), "swapCritical", "Enter at least 1."],
    ["load below 0.1", settings({}, { loadPerCoreAdvisory: 0.05 }), "loadPerCoreAdvisory", "Enter at least 0.1."],
    ["a cleared concurrency", settings({ concurrency: Number.NaN }), "concurrency", "Enter a number."],
    ["concurrency 0", settings({ concurrency: 0 }), "concurrency", "At least 1"],
    ["concurrency 11", settings({ concurrency: 11 }), "concurrency", "At most 10"],
    ["a fractional concurrency", settings({ concurrency: 2.5 }), "concurrency", "Enter a whole number."],
    ["stale after 8761 h", settings({ staleAfterHours: 8761 }), "staleAfterHours", "Enter at most 8760."],
    ["connect timeout 2 s", settings({ sshConnectTimeoutSecs: 2 }), "sshConnectTimeoutSecs", "Enter at least 3."],
    ["diagnostics timeout 61 s", settings({ sshCommandTimeoutSecs: 61 }), "sshCommandTimeoutSecs", "Enter at most 60."],
    ["an empty terminal", settings({ preferredTerminal: "" }), "preferredTerminal", "Enter a value."],
    [
      "CPU warning equal to critical",
      settings({}, { cpuWarning: 95, cpuCritical: 95 }),
      "cpuWarning",
      "CPU warning must be lower than critical.",
    ],
    [
      "inode warning above critical",
      settings({}, { inodeWarning: 96 }),
      "inodeWarning",
      "Inode warning must be lower than critical.",
    ],
    // Ranges come before the pairs, and the earlier field before the later one.
    ["a range and a pair broken", settings({ concurrency: 11 }, { cpuWarning: 99 }), "concurrency", "At most 10"],
    [
      "two ranges broken",
      settings({ sshCommandTimeoutSecs: 0 }, { swapAdvisory: 0 }),
      "swapAdvisory",
      "Enter at least 1.",
    ],
    [
      "memory pair before disk pair",
      settings({}, { memoryWarning: 95, diskWarning: 95 }),
      "memoryWarning",
      "Memory warning must be lower than critical.",
    ],
    // A pair is not judged while one side is not a number; the number rule speaks instead.
    ["cleared CPU critical", settings({}, { cpuCritical: Number.NaN }), "cpuCritical", "Enter a number."],
  ])("%s", (_, value, field, message) => {
    const broken = firstSettingsProblem(value);
    expect(broken && { field: broken.field, message: broken.message }).toEqual(
      field === null ? null : { field, message },
    );
  });

  it.each<[string, AppSettings, string]>([
    ["a range names its field on top", settings({}, { cpuWarning: 0 }), "CPU warning: Enter at least 1."],
    [
      "a pair's own message already names it",
      settings({}, { cpuWarning: 95, cpuCritical: 95 }),
      "CPU warning must be lower than critical.",
    ],
  ])("%s", (_, value, summary) => expect(firstSettingsProblem(value)?.summary).toBe(summary));
});

describe("settings page", () => {
  let shell: FakeShell;
  let cache: QueryClient;
  let stored: AppSettings;

  beforeEach(() => {
    shell = installFakeShell();
    cache = createQueryClient();
    stored = settings();
    shell.handle("get_settings", () => ({ settings: stored, recoveredFromCorruption: true }));
    shell.handle("save_settings", ({ settings: sent }) => {
      stored = sent as AppSettings;
      return stored;
    });
    shell.handle("get_app_info", () => ({
      version: "0.1.8",
      demoMode: true,
      secretBackend: "Secret Service keyring",
      databasePath: "/home/u/.local/share/corvane/corvane.db",
      appKnownHostsPath: "/home/u/.local/share/corvane/known_hosts",
      sshBinary: "/usr/bin/ssh",
    }));
    shell.handle("list_terminal_apps", () => [
      { id: "gnome-terminal", name: "GNOME Terminal", installed: true },
      { id: "kitty", name: "kitty", installed: false },
      { id: "xterm", name: "XTerm", installed: true },
    ]);
  });

  afterEach(() => {
    cleanup();
    removeFakeShell();
  });

  const renderPage = () =>
    render(
      <QueryClientProvider client={cache}>
        <MemoryRouter initialEntries={["/settings"]}>
          <Routes>
            <Route path="/settings" element={<SettingsPage />} />
            <Route path="/welcome" element={<h1>Welcome page</h1>} />
          </Routes>
        </MemoryRouter>
      </QueryClientProvider>,
    );
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
  const saveChanges = () => fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
  const problem = () =>
    screen.queryAllByRole("status").find((box) => box.className.includes("tone-status-critical"))?.textContent ?? null;
  const rule = (name: string) =>
    [...document.querySelectorAll("li")].find((item) => item.querySelector("strong")?.textContent === name)
      ?.textContent;
  const saved = () => shell.callsOf("save_settings").map((args) => args.settings as AppSettings);

  it("a broken pair is shown on top and nothing is sent; fixing it saves the edited copy", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("CPU warning", "95");
    saveChanges();
    expect(problem()).toBe("CPU warning must be lower than critical.");
    expect(saved()).toEqual([]);
    type("CPU warning", "0");
    saveChanges();
    expect(problem()).toBe("CPU warning: Enter at least 1.");
    type("CPU warning", "70");
    saveChanges();
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].thresholds.cpuWarning).toBe(70);
    expect(problem()).toBeNull();
  });

  it("a refused save marks the field it is about and puts the message by it, until the next save", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("Stale after", "9000");
    saveChanges();
    expect(problem()).toBe("Stale after: Enter at most 8760.");
    const stale = field("Stale after");
    expect(stale.getAttribute("aria-invalid")).toBe("true");
    const note = document.getElementById(stale.getAttribute("aria-describedby") ?? "");
    expect(note?.textContent).toBe("Enter at most 8760.");
    expect(note?.getAttribute("role")).toBe("alert");
    // Only that field is marked.
    expect(document.querySelectorAll("[aria-invalid=true]")).toHaveLength(1);
    // A different refusal moves the mark; a save that passes takes it away.
    type("Stale after", "48");
    type("SSH connect timeout", "1");
    saveChanges();
    expect(stale.hasAttribute("aria-invalid")).toBe(false);
    expect(field("SSH connect timeout").getAttribute("aria-invalid")).toBe("true");
    type("SSH connect timeout", "10");
    saveChanges();
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(document.querySelectorAll("[aria-invalid=true]")).toHaveLength(0);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("every refused save brings the message at the top into view and gives it the focus", async () => {
    const scrolled: Element[] = [];
    const scrollIntoView = vi.spyOn(Element.prototype, "scrollIntoView").mockImplementation(function (this: Element) {
      scrolled.push(this);
    });
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("Diagnostics timeout", "61");
    field("Diagnostics timeout").focus();
    saveChanges();
    const box = () => screen.getByText("Diagnostics timeout: Enter at most 60.").closest("[tabindex='-1']");
    expect(box()).toBeTruthy();
    expect(document.activeElement).toBe(box());
    expect(scrolled).toEqual([box()]);
    // The same refusal again, after the focus went back to the field, is brought back too.
    field("Diagnostics timeout").focus();
    saveChanges();
    expect(document.activeElement).toBe(box());
    expect(scrolled).toEqual([box(), box()]);
    expect(saved()).toEqual([]);
    scrollIntoView.mockRestore();
  });

  it("a cleared concurrency field is not a number; 11 is over the limit", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("Concurrent SSH checks (1–10)", "");
    expect(field("Concurrent SSH checks (1–10)").value).toBe("");
    saveChanges();
    expect(screen.getByText("Enter a number.")).toBeTruthy();
    type("Concurrent SSH checks (1–10)", "11");
    saveChanges();
    expect(screen.getByText("At most 10")).toBeTruthy();
    expect(saved()).toEqual([]);
  });

  it("the swap critical switch fills in 90 but stores it only on Save changes", async () => {
    renderPage();
    await screen.findByText("advisory only");
    fireEvent.click(screen.getByRole("switch", { name: "Enable swap critical threshold" }));
    expect(field("Swap critical").value).toBe("90");
    expect(rule("Critical")).toContain(", swap ≥ 90%, root filesystem read-only");
    expect(saved()).toEqual([]);
    saveChanges();
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].thresholds.swapCritical).toBe(90);
    fireEvent.click(screen.getByRole("switch", { name: "Enable swap critical threshold" }));
    expect(screen.getByText("advisory only")).toBeTruthy();
    expect(rule("Critical")).not.toContain("swap");
  });

  it("the update switch saves at once, together with unsaved edits", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("Stale after", "48");
    fireEvent.click(screen.getByRole("switch", { name: /Check for updates automatically/ }));
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0]).toEqual(settings({ autoCheckUpdates: false, staleAfterHours: 48 }));
  });

  it("theme, terminal and the setup wizard button each save at once", async () => {
    renderPage();
    const dark = await screen.findByRole("radio", { name: "Dark" });
    expect(screen.getByRole("radiogroup", { name: "Theme" })).toBeTruthy();
    expect(screen.getByRole("radio", { name: "System" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(dark);
    expect(dark.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(saved()).toHaveLength(1));
    expect(saved()[0].theme).toBe("dark");

    const select = (await screen.findByRole("option", { name: "XTerm" })).closest("select") as HTMLSelectElement;
    const kitty = screen.getByRole("option", { name: "kitty (not installed)" }) as HTMLOptionElement;
    expect(kitty.disabled).toBe(true);
    fireEvent.change(select, { target: { value: "xterm" } });
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()[1]).toEqual(settings({ theme: "dark", preferredTerminal: "xterm" }));

    fireEvent.click(screen.getByRole("button", { name: "Show the setup wizard again" }));
    await waitFor(() => expect(saved()).toHaveLength(3));
    expect(saved()[2].onboardingCompleted).toBe(false);
  });

  it("the setup wizard button opens the wizard once the flag is stored, and stays when refused", async () => {
    let refuse = true;
    shell.handle("save_settings", ({ settings: sent }) => {
      if (refuse) throw { kind: "database", message: "Local database error: disk full" };
      return sent;
    });
    renderPage();
    const wizard = await screen.findByRole("button", { name: "Show the setup wizard again" });
    fireEvent.click(wizard);
    expect(await screen.findByText("Local database error: disk full")).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Welcome page" })).toBeNull();
    refuse = false;
    fireEvent.click(wizard);
    expect(await screen.findByRole("heading", { name: "Welcome page" })).toBeTruthy();
    expect(saved().map((sent) => sent.onboardingCompleted)).toEqual([false, false]);
    expect(cache.getQueryData<LoadedSettings>(queryKeys.settings)?.settings.onboardingCompleted).toBe(false);
  });

  it("after a save the cache holds the stored settings without the recovery flag and lists are outdated", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    cache.setQueryData(queryKeys.servers, []);
    cache.setQueryData(queryKeys.overview, {});
    shell.handle("save_settings", ({ settings: sent }) => ({ ...(sent as AppSettings), concurrency: 3 }));
    saveChanges();
    await waitFor(() =>
      expect(cache.getQueryData<LoadedSettings>(queryKeys.settings)).toEqual({
        settings: settings({ concurrency: 3 }),
        recoveredFromCorruption: false,
      }),
    );
    expect(cache.getQueryState(queryKeys.servers)?.isInvalidated).toBe(true);
    expect(cache.getQueryState(queryKeys.overview)?.isInvalidated).toBe(true);
  });

  it("a refusal of the core is shown on top and the edits stay", async () => {
    shell.handle("save_settings", () => {
      throw { kind: "validation", message: "concurrency must be between 1 and 10" };
    });
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("Stale after", "12");
    saveChanges();
    expect(await screen.findByText("concurrency must be between 1 and 10")).toBeTruthy();
    expect(field("Stale after").value).toBe("12");
  });

  it("the copy is taken once: a later refresh of the stored settings keeps the edits", async () => {
    renderPage();
    await screen.findByRole("heading", { name: "Settings" });
    type("CPU critical", "97");
    stored = settings({}, { cpuCritical: 91 });
    await cache.refetchQueries({ queryKey: queryKeys.settings });
    expect(cache.getQueryData<LoadedSettings>(queryKeys.settings)?.settings.thresholds.cpuCritical).toBe(91);
    expect(field("CPU critical").value).toBe("97");
    expect(rule("Critical")).toBe(
      "Critical — CPU ≥ 97%, memory ≥ 95%, any persistent disk ≥ 90%, inodes ≥ 95%, root filesystem read-only, or a required service not running/not installed.",
    );
  });

  it("status rules and Data & security follow the copy and the application information", async () => {
    renderPage();
    await screen.findByText("/usr/bin/ssh");
    expect(rule("Warning")).toMatch(/^Warning — CPU ≥ 80%, memory ≥ 80%, disk ≥ 80%, inodes ≥ 80%, a non-root mount/);
    expect([...document.querySelectorAll("li")].map((item) => item.querySelector("strong")?.textContent)).toEqual([
      "Unreachable",
      "Unknown",
      "Critical",
      "Warning",
      "Healthy",
    ]);
    const advisory = screen.getByText(/^Advisory only/).textContent;
    expect(advisory).toContain("load ≥ 1.5× logical cores, swap ≥ 50%");
    expect(advisory).toContain("Stale is a separate flag: the latest successful reading is older than 24 h.");
    expect(screen.getByText("0.1.8 (demo mode)")).toBeTruthy();
    expect(screen.getByText("Secret Service keyring")).toBeTruthy();
    expect(screen.getByText("/home/u/.local/share/corvane/corvane.db").className).toContain("font-mono");
    expect(screen.getByText(/keep your screen locked\.$/).textContent).toContain(
      "your user account can use your SSH agent and keyring",
    );
    expect(screen.getByText(/^Signed updates come from releases\.brenlow\.com\./)).toBeTruthy();
  });
});
