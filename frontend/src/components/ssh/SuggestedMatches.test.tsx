// @vitest-environment happy-dom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ServerListItem, ServerMatchSuggestion, SshMatchCandidate } from "../../lib/api";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { renderWithApp } from "../../test/renderWithApp";
import { server } from "../../test/serverFixtures";
import { ScanSshConfigButton } from "./ScanSshConfigButton";
import { SuggestedMatches } from "./SuggestedMatches";
import { logToasts } from "../../test/toastLog";

const toasts = logToasts();

function candidate(
  alias: string,
  confidence: SshMatchCandidate["confidence"],
  change: Partial<SshMatchCandidate> = {},
): SshMatchCandidate {
  return {
    alias,
    confidence,
    score: { high: 120, medium: 60, low: 20 }[confidence],
    reasons: [`${alias} matches`],
    warnings: [],
    effectiveHost: `${alias}.example`,
    effectiveUser: "dizoz",
    effectivePort: null,
    identityFiles: [],
    proxyJump: null,
    ...change,
  };
}

function suggestion(serverId: string, candidates: SshMatchCandidate[], ambiguous = false): ServerMatchSuggestion {
  return { serverId, serverName: serverId, accountId: "acc-1", candidates, best: candidates[0] ?? null, ambiguous };
}

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  for (const command of [
    "list_servers",
    "list_accounts",
    "list_health_runs",
    "list_connection_profiles",
    "list_ssh_profiles",
  ]) {
    shell.handle(command, () => []);
  }
  shell.handle("get_overview_summary", () => ({}));
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const box = (label: string) => screen.getByRole("checkbox", { name: label });
const ticked = (label: string) => box(label).getAttribute("aria-checked") === "true";

describe("SuggestedMatches", { timeout: 60_000 }, () => {
  it("pre-ticks only high unambiguous matches; a hand tick counts; another alias sends its own confidence", async () => {
    shell.handle("suggest_ssh_matches", () => [
      suggestion("web-1", [candidate("web1", "high")]),
      suggestion("web-2", [candidate("web2a", "high"), candidate("web2b", "high")], true),
      suggestion("db-1", [
        candidate("db", "medium", {
          identityFiles: ["~/.ssh/id_db"],
          proxyJump: "bastion",
          warnings: ["Port differs"],
        }),
      ]),
      suggestion("lone", []),
    ]);
    shell.handle("save_server_ssh_config", (args) => {
      if ((args.request as { serverId: string }).serverId === "web-1")
        throw { kind: "validation", message: "alias vanished" };
      return {};
    });
    renderWithApp(<SuggestedMatches accountId="acc-1" />);
    await screen.findByText("Dizoz server");
    expect(shell.callsOf("suggest_ssh_matches")).toEqual([{ accountId: "acc-1", onlyUnconfigured: true }]);
    expect(ticked("Use web1 for web-1")).toBe(true);
    expect(ticked("Use web2a for web-2")).toBe(false);
    expect(ticked("Use db for db-1")).toBe(false);
    expect(screen.getByText("Ambiguous: several aliases match equally")).toBeTruthy();
    expect(screen.getByText("dizoz@db.example:22")).toBeTruthy();
    expect(screen.getByText("key ~/.ssh/id_db · via bastion")).toBeTruthy();
    // No key listed: ssh falls back on its defaults, none of which exists; never "agent" or a made-up file.
    expect(screen.getAllByText("default keys")).toHaveLength(2);
    expect(screen.getByText("Port differs")).toBeTruthy();
    expect(screen.getByText("No suggestion for: lone. Configure these from each server’s SSH tab.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Use selected (1)" })).toBeTruthy();

    fireEvent.change(screen.getByRole("combobox", { name: "Alias for web-2" }), { target: { value: "web2b" } });
    fireEvent.click(box("Use web2b for web-2"));
    fireEvent.click(box("Use db for db-1"));
    fireEvent.click(screen.getByRole("button", { name: "Use selected (3)" }));
    await waitFor(() => expect(toasts).toHaveLength(2));
    expect(shell.callsOf("save_server_ssh_config").map((args) => args.request)).toEqual([
      { serverId: "web-1", mode: "alias", profileAlias: "web1", matchConfidence: "high" },
      { serverId: "web-2", mode: "alias", profileAlias: "web2b", matchConfidence: "high" },
      { serverId: "db-1", mode: "alias", profileAlias: "db", matchConfidence: "medium" },
    ]);
    expect(toasts).toEqual([
      {
        kind: "success",
        title: "Saved SSH profile for 2 servers",
        description: "Test the connections before running health checks.",
      },
      { kind: "error", title: "Some matches could not be saved", description: "web-1: alias vanished" },
    ]);
    await waitFor(() => expect(shell.callsOf("suggest_ssh_matches").length).toBeGreaterThan(1));
  });

  const allSet = "Every server already has an SSH configuration. Change individual servers from their SSH tab.";
  const noServers = "No servers to match yet. Servers appear here once a company's servers are imported from Dizoz.";
  it.each<[string, ServerMatchSuggestion[], ServerListItem[], string | null, string]>([
    ["every server set up", [], [server("a")], null, allSet],
    ["no servers at all", [], [], null, noServers],
    ["only archived servers", [], [server("a", { dizozState: "archived" })], null, noServers],
    ["a missing server is still matched", [], [server("a", { dizozState: "missing" })], null, allSet],
    ["servers only in another company", [], [server("a", { accountId: "other" })], "acc-1", noServers],
    ["the company's own servers set up", [], [server("a", { accountId: "acc-1" })], "acc-1", allSet],
    ["no candidates", [suggestion("a", [])], [server("a", { ssh: null })], null, "No suggestions"],
  ])("%s", async (_name, answer, servers, accountId, text) => {
    shell.handle("suggest_ssh_matches", () => answer);
    shell.handle("list_servers", () => servers);
    renderWithApp(<SuggestedMatches accountId={accountId} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Use selected/ })).toBeNull();
  });
});

describe("ScanSshConfigButton", { timeout: 60_000 }, () => {
  it("scans only after consent and reports what it found", async () => {
    shell.handle("scan_ssh_profiles", () => [{ alias: "a" }, { alias: "b" }]);
    renderWithApp(<ScanSshConfigButton />);
    fireEvent.click(screen.getByRole("button", { name: "Scan ~/.ssh/config" }));
    const dialog = await screen.findByRole("dialog", { name: "Scan local SSH profiles?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.callsOf("scan_ssh_profiles")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Scan ~/.ssh/config" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Scan now" }));
    await waitFor(() => expect(toasts).toEqual([{ kind: "success", title: "Found 2 SSH host aliases" }]));
    expect(shell.callsOf("scan_ssh_profiles")).toHaveLength(1);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a failed scan keeps the dialog open", async () => {
    shell.handle("scan_ssh_profiles", () => {
      throw { kind: "ssh", message: "ssh not found" };
    });
    renderWithApp(<ScanSshConfigButton />);
    fireEvent.click(screen.getByRole("button", { name: "Scan ~/.ssh/config" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Scan now" }));
    await waitFor(() =>
      expect(toasts).toEqual([{ kind: "error", title: "Scan failed", description: "ssh not found" }]),
    );
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
