// @vitest-environment happy-dom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { applySummary } from "../components/ssh/ApplyProfileDialog";
import type { ConnectionProfile } from "../lib/api";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { renderWithApp } from "../test/renderWithApp";
import SshProfilesPage from "./SshProfilesPage";
import { logToasts } from "../test/toastLog";

const toasts = logToasts();

function profile(change: Partial<ConnectionProfile> = {}): ConnectionProfile {
  return {
    id: "p1",
    name: "Agent",
    username: "dizoz",
    port: null,
    address: "public",
    identityFile: null,
    jumpHost: null,
    usageCount: 0,
    createdAt: "2026-03-01T10:00:00Z",
    updatedAt: "2026-03-01T10:00:00Z",
    ...change,
  };
}

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  for (const command of [
    "list_servers",
    "list_health_runs",
    "list_ssh_profiles",
    "suggest_ssh_matches",
    "list_connection_profiles",
  ]) {
    shell.handle(command, () => []);
  }
  shell.handle("list_accounts", () => [{ id: "acc-1", displayName: "Acme" }]);
  shell.handle("get_overview_summary", () => ({}));
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const location = () => screen.getByTestId("location").textContent;

describe("applySummary", () => {
  it.each([
    [
      { applied: 1, skippedAlreadyConfigured: 0, skippedNoAddress: [] },
      "public",
      "1 server now uses “Agent”. Test connections before checking.",
    ],
    [
      { applied: 3, skippedAlreadyConfigured: 2, skippedNoAddress: ["a", "b", "c", "d", "e", "f"] },
      "private",
      "3 servers now use “Agent” · 2 kept their existing SSH setup · 6 have no private IP: a, b, c, d, e. Test connections before checking.",
    ],
    [
      { applied: 0, skippedAlreadyConfigured: 1, skippedNoAddress: ["a"] },
      "public",
      "0 servers now use “Agent” · 1 kept its existing SSH setup · 1 has no public IP: a. Test connections before checking.",
    ],
  ] as const)("%o", (result, address, text) => {
    expect(applySummary(profile({ address }), { ...result, skippedNoAddress: [...result.skippedNoAddress] })).toBe(
      text,
    );
  });
});

describe("SshProfilesPage", { timeout: 60_000 }, () => {
  it("creating a profile sends empty fields as null and opens the apply dialog for it", async () => {
    shell.handle("save_connection_profile", (args) => profile({ ...(args.request as object), id: "p9" }));
    shell.handle("apply_connection_profile", () => ({ applied: 2, skippedAlreadyConfigured: 1, skippedNoAddress: [] }));
    renderWithApp(<SshProfilesPage />, { path: "/ssh" });
    expect(await screen.findByText(/No shared profiles yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "New profile" }));
    const dialog = await screen.findByRole("dialog", { name: "New shared connection profile" });
    expect((within(dialog).getByLabelText("Username") as HTMLInputElement).value).toBe("dizoz");
    fireEvent.change(within(dialog).getByLabelText("Port (optional)"), { target: { value: "0" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(await within(dialog).findByText("Give the profile a name.")).toBeTruthy();
    expect(within(dialog).getByText("1-65535")).toBeTruthy();
    expect(shell.callsOf("save_connection_profile")).toEqual([]);
    fireEvent.change(within(dialog).getByLabelText("Profile name"), { target: { value: " Ops " } });
    fireEvent.change(within(dialog).getByLabelText("Port (optional)"), { target: { value: "" } });
    fireEvent.change(within(dialog).getByLabelText("Username"), { target: { value: "root" } });
    expect(within(dialog).getByText(/isn't needed for read-only checks/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    const apply = await screen.findByRole("dialog", { name: "Apply “Ops”" });
    expect(shell.callsOf("save_connection_profile")).toEqual([
      {
        request: {
          id: null,
          name: "Ops",
          username: "root",
          port: null,
          identityFile: null,
          jumpHost: null,
          address: "public",
        },
      },
    ]);
    expect(toasts).toContainEqual({ kind: "success", title: "Created “Ops”" });
    expect(within(apply).getByText("Servers will connect as root@<public IP>.")).toBeTruthy();
    fireEvent.change(within(apply).getByLabelText("Servers"), { target: { value: "acc-1" } });
    fireEvent.click(within(apply).getByRole("button", { name: "Apply" }));
    await waitFor(() =>
      expect(toasts).toContainEqual({
        kind: "success",
        title: "Profile applied",
        description: "2 servers now use “Ops” · 1 kept its existing SSH setup. Test connections before checking.",
      }),
    );
    expect(shell.callsOf("apply_connection_profile")).toEqual([
      { request: { profileId: "p9", accountId: "acc-1", overwrite: false } },
    ]);
  });

  it("editing keeps the apply dialog closed; deleting reports the cleared servers", async () => {
    const used = profile({ usageCount: 2, jumpHost: "bastion", identityFile: "~/.ssh/id_ed25519", port: 2222 });
    shell.handle("list_connection_profiles", () => [used]);
    shell.handle("save_connection_profile", (args) => ({ ...used, ...(args.request as object) }));
    shell.handle("delete_connection_profile", () => 2);
    renderWithApp(<SshProfilesPage />, { path: "/ssh" });
    const row = await screen.findByTestId("connection-profile");
    expect(within(row).getByText("used by 2 servers")).toBeTruthy();
    expect(within(row).getByText("dizoz@<public IP>:2222 via bastion · key ~/.ssh/id_ed25519")).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "Edit Agent" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit “Agent”" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(toasts).toEqual([
      { kind: "success", title: "Updated “Agent”", description: "2 servers use it; re-test them before checking." },
    ]);
    fireEvent.click(within(screen.getByTestId("connection-profile")).getByRole("button", { name: "Delete Agent" }));
    const remove = await screen.findByRole("dialog", { name: "Delete “Agent”?" });
    fireEvent.click(within(remove).getByRole("button", { name: "Delete profile" }));
    await waitFor(() =>
      expect(toasts).toContainEqual({
        kind: "success",
        title: "Deleted “Agent”",
        description: "2 servers no longer have SSH configured.",
      }),
    );
    expect(shell.callsOf("delete_connection_profile")).toEqual([{ id: "p1" }]);
  });

  it("the company select drives the suggestions and the address", async () => {
    renderWithApp(<SshProfilesPage />, { path: "/ssh?account=acc-1" });
    await waitFor(() =>
      expect(shell.callsOf("suggest_ssh_matches")).toContainEqual({ accountId: "acc-1", onlyUnconfigured: true }),
    );
    await screen.findByRole("option", { name: "Acme" });
    fireEvent.change(screen.getByRole("combobox", { name: "Company" }), { target: { value: "all" } });
    await waitFor(() => expect(location()).toBe("/ssh"));
    await waitFor(() =>
      expect(shell.callsOf("suggest_ssh_matches")).toContainEqual({ accountId: null, onlyUnconfigured: true }),
    );
  });

  it("lists discovered aliases, a failed resolution showing its error", async () => {
    shell.handle("list_ssh_profiles", () => [
      {
        alias: "web",
        effectiveHost: "203.0.113.5",
        effectiveUser: "dizoz",
        effectivePort: 22,
        identityFiles: ["~/.ssh/a", "~/.ssh/b", "~/.ssh/c"],
        identitiesOnly: true,
        identityAgent: null,
        proxyJump: null,
        hasProxyCommand: true,
        resolveError: null,
        discoveredAt: "2026-01-01T00:00:00Z",
      },
      { alias: "broken", identityFiles: [], resolveError: "ssh -G failed: bad option" },
      {
        alias: "plain",
        effectiveHost: "203.0.113.6",
        effectiveUser: "dizoz",
        effectivePort: 22,
        identityFiles: [],
        identitiesOnly: null,
        identityAgent: null,
        proxyJump: null,
        hasProxyCommand: false,
        resolveError: null,
        discoveredAt: "2026-01-01T00:00:00Z",
      },
    ]);
    renderWithApp(<SshProfilesPage />, { path: "/ssh" });
    const rows = await screen.findAllByTestId("discovered-alias");
    expect(within(rows[0]).getByText("only ~/.ssh/a, ~/.ssh/b +1")).toBeTruthy();
    expect(within(rows[0]).getByText("ProxyCommand")).toBeTruthy();
    expect(within(rows[1]).getByText("ssh -G failed: bad option").getAttribute("colspan")).toBe("5");
    expect(within(rows[2]).getByText("default keys")).toBeTruthy();
    expect(screen.getByText(/^3 aliases · scanned/)).toBeTruthy();
  });
});
