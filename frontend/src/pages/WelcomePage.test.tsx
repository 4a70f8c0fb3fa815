// @vitest-environment happy-dom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { queryKeys } from "../lib/queries";
import { account } from "../test/accountFixtures";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { renderWithApp } from "../test/renderWithApp";
import { server, servers } from "../test/serverFixtures";
import WelcomePage from "./WelcomePage";
import { logToasts } from "../test/toastLog";

const toasts = logToasts();

let shell: FakeShell;
const stored = { thresholds: {}, theme: "dark", onboardingCompleted: false };

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("list_accounts", () => [account("acme", { displayName: "Acme" })]);
  shell.handle("list_servers", () => []);
  shell.handle("get_settings", () => ({ settings: stored, recoveredFromCorruption: true }));
  shell.handle("get_overview_summary", () => ({}));
  for (const command of ["list_health_runs", "list_connection_profiles", "list_ssh_profiles", "suggest_ssh_matches"])
    shell.handle(command, () => []);
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const location = () => screen.getByTestId("location").textContent;
const goTo = (title: string) =>
  fireEvent.click(
    within(screen.getByRole("list", { name: "Setup steps" })).getByRole("button", { name: new RegExp(title) }),
  );

describe("WelcomePage", { timeout: 60_000 }, () => {
  it("step 4 tests one by one past a failing call and counts only ok results", async () => {
    const list = [server("a"), server("b"), server("c"), server("bare", { ssh: null })];
    shell.handle("list_servers", () => list);
    const answers: Record<string, () => unknown> = {
      a: () => ({ ok: true }),
      b: () => {
        throw { kind: "ssh", message: "Permission denied (publickey)" };
      },
      c: () => ({ ok: false }),
    };
    shell.handle("test_ssh_connection", (args) => answers[String(args.serverId)]());
    renderWithApp(<WelcomePage />, { path: "/welcome" });
    goTo("Test connections");
    const run = await screen.findByRole("button", { name: "Test 3 connections" });
    fireEvent.click(run);
    await waitFor(() =>
      expect(toasts).toEqual([
        { kind: "error", title: "b: Permission denied (publickey)" },
        { kind: "info", title: "1 of 3 connections succeeded" },
      ]),
    );
    expect(shell.callsOf("test_ssh_connection").map((args) => args.serverId)).toEqual(["a", "b", "c"]);
  });

  it("step 4 without configured servers says so and cannot test", async () => {
    renderWithApp(<WelcomePage />, { path: "/welcome" });
    goTo("Test connections");
    expect(await screen.findByText("No servers configured yet — go back a step.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Test 0 connections" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("step 5 shows at most 12 configured servers", async () => {
    shell.handle("list_servers", () => servers(15));
    renderWithApp(<WelcomePage />, { path: "/welcome" });
    goTo("Check health");
    await waitFor(() => expect(screen.getByTestId("welcome-check-servers").children).toHaveLength(12));
  });

  it("finishing saves the flag, caches it as not recovered and goes home", async () => {
    shell.handle("save_settings", (args) => args.settings);
    const { cache } = renderWithApp(<WelcomePage />, { path: "/welcome" });
    expect(await screen.findByText("Connected: Acme")).toBeTruthy();
    await waitFor(() => expect(cache.getQueryData(queryKeys.settings)).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Skip setup" }));
    await waitFor(() => expect(location()).toBe("/"));
    expect(shell.callsOf("save_settings")).toEqual([{ settings: { ...stored, onboardingCompleted: true } }]);
    expect(cache.getQueryData(queryKeys.settings)).toEqual({
      settings: { ...stored, onboardingCompleted: true },
      recoveredFromCorruption: false,
    });
  });

  it("a failed save still goes home", async () => {
    shell.handle("save_settings", () => {
      throw { kind: "io", message: "disk full" };
    });
    const { cache } = renderWithApp(<WelcomePage />, { path: "/welcome" });
    await waitFor(() => expect(cache.getQueryData(queryKeys.settings)).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Skip setup" }));
    await waitFor(() => expect(location()).toBe("/"));
    expect(shell.callsOf("save_settings")).toHaveLength(1);
  });

  it.each<[number, number, string]>([
    [1, 1, "1 server imported across 1 company."],
    [2, 1, "2 servers imported across 1 company."],
    [0, 2, "0 servers imported across 2 companies."],
  ])("step 2 counts %i servers of %i companies", async (serverCount, companyCount, text) => {
    shell.handle("list_servers", () => servers(serverCount));
    shell.handle("list_accounts", () => Array.from({ length: companyCount }, (_, index) => account(`c${index}`)));
    renderWithApp(<WelcomePage />, { path: "/welcome" });
    goTo("Import servers");
    await waitFor(() => expect(screen.getByText(/imported across/).textContent).toBe(text));
  });

  it("steps can be chosen freely and earlier ones are checked off; step 2 needs a server to go on", async () => {
    renderWithApp(<WelcomePage />, { path: "/welcome" });
    goTo("Import servers");
    expect(await screen.findByRole("heading", { name: "Import servers", level: 2 })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);
    goTo("Match SSH profiles");
    expect(screen.getByRole("heading", { name: "Match servers to your SSH profiles" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Match SSH profiles/ }).getAttribute("aria-current")).toBe("step");
  });
});
