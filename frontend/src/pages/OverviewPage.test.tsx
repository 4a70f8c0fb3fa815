// @vitest-environment happy-dom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { fleetSegments } from "../components/overview/fleet";
import type { OverviewSummary, ServerListItem, StatusCounts } from "../lib/api";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { renderWithApp } from "../test/renderWithApp";
import { server, servers } from "../test/serverFixtures";
import OverviewPage from "./OverviewPage";

const zero: StatusCounts = { healthy: 0, warning: 0, critical: 0, unreachable: 0, unknown: 0, stale: 0 };

function summary(change: Partial<OverviewSummary> = {}): OverviewSummary {
  return {
    totalServers: 3,
    activeServers: 3,
    missingServers: 0,
    configuredSsh: 3,
    neverChecked: 0,
    revokedHidden: 0,
    counts: { ...zero, healthy: 1, critical: 1, warning: 1 },
    lastCheckAt: null,
    accounts: 1,
    activeRun: null,
    demoMode: false,
    ...change,
  };
}

let shell: FakeShell;

function answer(options: {
  summary?: OverviewSummary;
  servers?: ServerListItem[];
  accounts?: unknown[];
  onboarded?: boolean;
  recovered?: boolean;
}) {
  shell.handle("get_overview_summary", () => options.summary ?? summary());
  shell.handle("list_servers", () => options.servers ?? []);
  shell.handle("list_accounts", () => options.accounts ?? [{ id: "acc-1", displayName: "Acme" }]);
  shell.handle("get_settings", () => ({
    settings: { thresholds: {}, onboardingCompleted: options.onboarded ?? true },
    recoveredFromCorruption: options.recovered ?? false,
  }));
}

beforeEach(() => {
  shell = installFakeShell();
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const location = () => screen.getByTestId("location").textContent;

describe("fleet bar", () => {
  it.each<[string, Partial<StatusCounts>, Array<[string, number]>]>([
    ["all zero draws nothing", {}, []],
    [
      "shares in bucket order",
      { unknown: 1, healthy: 2, critical: 1 },
      [
        ["healthy", 50],
        ["critical", 25],
        ["unknown", 25],
      ],
    ],
    [
      "stale counts towards the sum",
      { healthy: 1, stale: 3 },
      [
        ["healthy", 25],
        ["stale", 75],
      ],
    ],
  ])("%s", (_name, counts, expected) => {
    expect(fleetSegments({ ...zero, ...counts }).map((s) => [s.key, s.percent])).toEqual(expected);
  });
});

describe("OverviewPage", { timeout: 60_000 }, () => {
  it("a new user with no company goes to the welcome page, replacing the overview", async () => {
    answer({ accounts: [], onboarded: false });
    renderWithApp(<OverviewPage />);
    await waitFor(() => expect(location()).toBe("/welcome"));
  });

  it.each([
    ["set-up finished, no company", [], true],
    ["set-up not finished, one company", [{ id: "acc-1", displayName: "Acme" }], false],
  ])("%s: stays and shows the empty server list", async (_name, accounts, onboarded) => {
    answer({
      accounts,
      onboarded,
      summary: summary({ totalServers: 0, configuredSsh: 0, accounts: accounts.length, counts: zero }),
    });
    renderWithApp(<OverviewPage />);
    expect(await screen.findByRole("heading", { name: "No servers yet" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add a company" }));
    await waitFor(() => expect(location()).toBe("/companies?add=1"));
  });

  it("10 servers without SSH: Check All is off, the callout shows and the fleet links the 10", async () => {
    answer({
      summary: summary({ totalServers: 10, configuredSsh: 0, counts: { ...zero, unknown: 10 } }),
      servers: servers(10, { ssh: null }),
    });
    renderWithApp(<OverviewPage />);
    expect(await screen.findByText("No servers have SSH configured yet")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Check All" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Sync All Dizoz" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "(10 not set up)" }));
    expect(((await screen.findByRole("combobox", { name: "Health status" })) as HTMLSelectElement).value).toBe(
      "not_configured",
    );
    fireEvent.click(screen.getByRole("button", { name: "Match SSH profiles" }));
    await waitFor(() => expect(location()).toBe("/ssh"));
  });

  it("a card click re-creates the table with its filter, the same card twice clearing the search", async () => {
    answer({
      servers: [
        server("db-1", { health: { status: "critical" } }),
        server("db-2", { health: { status: "critical" } }),
        server("web-1"),
      ],
    });
    renderWithApp(<OverviewPage />);
    const critical = await screen.findByRole("button", { name: /^Critical\s*1\s*View →/ });
    await screen.findAllByTestId("server-row");
    fireEvent.click(critical);
    const status = () => (screen.getByRole("combobox", { name: "Health status" }) as HTMLSelectElement).value;
    expect(status()).toBe("critical");
    expect(screen.getAllByTestId("server-row")).toHaveLength(2);
    fireEvent.change(screen.getByRole("textbox", { name: "Search servers" }), { target: { value: "db-2" } });
    expect(screen.getAllByTestId("server-row")).toHaveLength(1);
    fireEvent.click(critical);
    expect((screen.getByRole("textbox", { name: "Search servers" }) as HTMLInputElement).value).toBe("");
    expect(status()).toBe("critical");
    expect(screen.getAllByTestId("server-row")).toHaveLength(2);
    // The compact table leaves out uptime.
    expect(screen.queryByRole("columnheader", { name: "Uptime" })).toBeNull();
  });

  it("with every count at zero the bar is empty and every legend button and attention card is off", async () => {
    answer({ summary: summary({ counts: zero }), servers: servers(3) });
    renderWithApp(<OverviewPage />);
    const bar = await screen.findByRole("img", { name: "Fleet health" });
    expect(bar.children).toHaveLength(0);
    for (const label of ["Healthy", "Warning", "Stale", "Unknown"]) {
      expect((screen.getByRole("button", { name: new RegExp(`^${label}\\s*0$`) }) as HTMLButtonElement).disabled).toBe(
        true,
      );
    }
    for (const label of ["Critical", "Unreachable"]) {
      const buttons = screen.getAllByRole("button", { name: new RegExp(`^${label}`) });
      expect(buttons.every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    }
    expect(screen.getAllByText("None")).toHaveLength(3);
  });

  it("the header and fleet card describe the summary", async () => {
    answer({
      summary: summary({ accounts: 2, revokedHidden: 4, missingServers: 1 }),
      servers: [server("a"), server("gone", { dizozState: "missing" })],
    });
    renderWithApp(<OverviewPage />);
    expect(await screen.findByText(/^2 companies · last check/)).toBeTruthy();
    expect(screen.getByText("Never")).toBeTruthy();
    expect(screen.getByText(/2 companies · 4 revoked hidden ·/)).toBeTruthy();
    await screen.findAllByTestId("server-row");
    fireEvent.click(screen.getByRole("button", { name: "1 removed from Dizoz" }));
    expect(within(screen.getByTestId("server-row")).getByText("gone")).toBeTruthy();
  });

  it("reset settings are announced; a failed summary offers a retry while the table still shows", async () => {
    answer({ recovered: true, servers: [server("a")] });
    shell.handle("get_overview_summary", () => {
      throw { kind: "internal", message: "summary broke" };
    });
    renderWithApp(<OverviewPage />);
    expect(await screen.findByText("Settings were reset")).toBeTruthy();
    expect(await screen.findByText("summary broke")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(screen.getAllByTestId("server-row")).toHaveLength(1);
    expect((screen.getByRole("button", { name: "Check All" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("Check All starts a check of every server", async () => {
    answer({ servers: [server("a")] });
    shell.handle("check_all_health", () => ({
      id: "run-1",
      requested: 1,
      skipped: 0,
      completed: 0,
      status: "running",
      scope: "all",
    }));
    renderWithApp(<OverviewPage />);
    const check = await screen.findByRole("button", { name: "Check All" });
    await waitFor(() => expect((check as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(check);
    await waitFor(() => expect(shell.callsOf("check_all_health")).toHaveLength(1));
  });
});
