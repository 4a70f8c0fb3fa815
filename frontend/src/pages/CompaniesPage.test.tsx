// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { DizozAccount, ServerListItem } from "../lib/api";
import { account } from "../test/accountFixtures";
import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { renderWithApp } from "../test/renderWithApp";
import { server } from "../test/serverFixtures";
import CompaniesPage from "./CompaniesPage";
import { logToasts } from "../test/toastLog";

const toasts = logToasts();

let shell: FakeShell;
const token = "tok_0123456789abcdefghij";

function answer(accounts: DizozAccount[], list: ServerListItem[] = []) {
  shell.handle("list_accounts", () => accounts);
  shell.handle("list_servers", () => list);
}

beforeEach(() => {
  shell = installFakeShell();
  shell.handle("get_settings", () => ({ settings: { thresholds: {} }, recoveredFromCorruption: false }));
  shell.handle("get_overview_summary", () => ({}));
  shell.handle("list_health_runs", () => []);
  answer([]);
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const location = () => screen.getByTestId("location").textContent;
// The innermost element whose whole text is `text`, however many pieces it is drawn in.
const wholeText = (text: string) => (_: string, node: Element | null) =>
  node?.textContent === text && [...node.children].every((child) => child.textContent !== text);
const openMenu = async (name: string) => {
  await act(async () => {
    fireEvent.pointerDown(screen.getByRole("button", { name: `Manage ${name}` }), {
      button: 0,
      ctrlKey: false,
      pointerType: "mouse",
    });
  });
};

async function openAddDialog() {
  renderWithApp(<CompaniesPage />, { path: "/companies?add=1" });
  return screen.findByRole("dialog", { name: "Add company" });
}

describe("CompaniesPage", { timeout: 60_000 }, () => {
  it("?add=1 opens the dialog; closing it leaves the address at /companies", async () => {
    const dialog = await openAddDialog();
    expect(location()).toBe("/companies?add=1");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(location()).toBe("/companies"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("heading", { name: "No companies connected" })).toBeTruthy();
  });

  it("orders cards by severity and marks the troubled ones", async () => {
    answer(
      [
        account("calm"),
        account("warned"),
        account("broken", { status: "error", lastSyncStatus: "failed", lastSyncError: "HTTP 500 from Dizoz" }),
      ],
      [server("w", { accountId: "warned", health: { status: "warning" } }), server("ok", { accountId: "broken" })],
    );
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await waitFor(() =>
      expect(screen.getAllByTestId("company-card").map((card) => card.querySelector("h2")?.textContent)).toEqual([
        "broken",
        "warned",
        "calm",
      ]),
    );
    const [broken, warned, calm] = screen.getAllByTestId("company-card");
    expect(broken.className).toContain("border-status-critical");
    expect(warned.className).toContain("border-status-warning");
    expect(calm.className).not.toContain("border-l-4");
    expect(within(broken).getByText("HTTP 500 from Dizoz")).toBeTruthy();
    expect(within(broken).getByText("failed")).toBeTruthy();
  });

  it("tiles: missing/archived from the record, the other two from the server list", async () => {
    answer(
      [
        account("acme", {
          serverCount: 9,
          activeServerCount: 4,
          configuredSshCount: 1,
          dizozUserEmail: "ops@acme.test",
          tokenHint: "…wxyz",
        }),
      ],
      [
        server("a", { accountId: "acme" }),
        server("b", { accountId: "acme", ssh: null }),
        server("r", { accountId: "acme", revoked: true }),
        server("m", { accountId: "acme", dizozState: "missing" }),
      ],
    );
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    const card = await screen.findByTestId("company-card");
    await waitFor(() => expect(within(card).getByText("servers").previousSibling?.textContent).toBe("2"));
    expect(within(card).getByText("SSH set up").previousSibling?.textContent).toBe("1");
    expect(within(card).getByText(wholeText("missing/archived")).previousSibling?.textContent).toBe("5");
    expect(within(card).getByText("1 revoked server not counted")).toBeTruthy();
    expect(within(card).getByText(wholeText("ops@acme.test · token …wxyz"))).toBeTruthy();
    expect(within(card).getByText("AC")).toBeTruthy();
  });

  it("a disconnected company offers reconnecting, no disconnect, and no sync or test", async () => {
    answer([account("acme", { status: "disconnected" })]);
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    const card = await screen.findByTestId("company-card");
    expect((within(card).getByRole("button", { name: "Sync" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(card).getByRole("button", { name: "Check Company" }) as HTMLButtonElement).disabled).toBe(true);
    await openMenu("acme");
    expect(await screen.findByRole("menuitem", { name: "Reconnect with token" })).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: "Disconnect (keep data)" })).toBeNull();
    expect(screen.getByRole("menuitem", { name: "Test connection" }).getAttribute("aria-disabled")).toBe("true");
  });

  it("disconnecting a connected company reports and refreshes", async () => {
    answer([account("acme")]);
    shell.handle("disconnect_account", () => null);
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    const before = shell.callsOf("list_accounts").length;
    await openMenu("acme");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Disconnect (keep data)" }));
    await waitFor(() =>
      expect(toasts).toEqual([
        { kind: "success", title: "Disconnected; token deleted from keyring. Local data kept." },
      ]),
    );
    expect(shell.callsOf("disconnect_account")).toEqual([{ id: "acme" }]);
    await waitFor(() => expect(shell.callsOf("list_accounts").length).toBeGreaterThan(before));
  });

  it("removing with data sends the flag and says so", async () => {
    answer([account("acme", { serverCount: 3 })]);
    shell.handle("remove_account", () => null);
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    await openMenu("acme");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Remove…" }));
    const dialog = await screen.findByRole("dialog", { name: "Remove acme?" });
    expect(within(dialog).getByRole("button", { name: "Disconnect company" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove company and data" }));
    await waitFor(() => expect(toasts).toEqual([{ kind: "success", title: "acme and its local data were removed" }]));
    expect(shell.callsOf("remove_account")).toEqual([{ request: { id: "acme", deleteData: true } }]);
  });

  it("the remove dialog opens unticked again after an abandoned opening ticked the box", async () => {
    answer([account("acme", { serverCount: 3 })]);
    shell.handle("remove_account", () => null);
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    const openRemove = async () => {
      await openMenu("acme");
      fireEvent.click(await screen.findByRole("menuitem", { name: "Remove…" }));
      return screen.findByRole("dialog", { name: "Remove acme?" });
    };
    let dialog = await openRemove();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    expect(within(dialog).getByRole("button", { name: "Remove company and data" })).toBeTruthy();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    dialog = await openRemove();
    expect(within(dialog).getByRole("checkbox").getAttribute("aria-checked")).toBe("false");
    fireEvent.click(within(dialog).getByRole("button", { name: "Disconnect company" }));
    await waitFor(() =>
      expect(shell.callsOf("remove_account")).toEqual([{ request: { id: "acme", deleteData: false } }]),
    );
  });

  it("the edit dialog opens on the record again after an abandoned edit", async () => {
    answer([account("acme", { color: "#2a78d6" })]);
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    const openEdit = async () => {
      await openMenu("acme");
      fireEvent.click(await screen.findByRole("menuitem", { name: "Rename / colour" }));
      return screen.findByRole("dialog", { name: "Edit company" });
    };
    let dialog = await openEdit();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "#1baf7a" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByText("Enter a company name.")).toBeTruthy();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    dialog = await openEdit();
    expect((within(dialog).getByLabelText("Company name") as HTMLInputElement).value).toBe("acme");
    expect(within(dialog).getByRole("radio", { name: "#2a78d6" }).getAttribute("aria-checked")).toBe("true");
    expect(within(dialog).queryByText("Enter a company name.")).toBeNull();
    expect(shell.callsOf("update_account")).toEqual([]);
  });

  it("replacing a token: a conflict asks before switching the user, then saves with the flag", async () => {
    answer([account("acme")]);
    let calls = 0;
    shell.handle("replace_account_token", () => {
      calls += 1;
      if (calls === 1) throw { kind: "conflict", message: "That token belongs to another Dizoz user." };
      return null;
    });
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    await openMenu("acme");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Replace / rotate token" }));
    const dialog = await screen.findByRole("dialog", { name: "Replace token for acme" });
    const save = within(dialog).getByRole("button", { name: "Validate & Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: ` ${token} ` } });
    fireEvent.click(save);
    expect(await within(dialog).findByText("That token belongs to another Dizoz user.")).toBeTruthy();
    await waitFor(() => expect(save.disabled).toBe(true));
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.click(save);
    await waitFor(() =>
      expect(toasts).toContainEqual({
        kind: "success",
        title: "Token replaced",
        description: "The previous token was overwritten in the keyring.",
      }),
    );
    expect(shell.callsOf("replace_account_token")).toEqual([
      { request: { id: "acme", token, allowIdentityChange: false } },
      { request: { id: "acme", token, allowIdentityChange: true } },
    ]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("a replaced token sets the last sync's rejection aside until the next sync", async () => {
    const before = "2026-12-17T09:00:00.000Z";
    const rejection = "Servers in 'Ops': Dizoz rejected the token (401).";
    let stored = account("acme", {
      status: "auth_failed",
      lastSyncAt: before,
      lastSyncStatus: "partial",
      lastSyncError: rejection,
    });
    shell.handle("list_accounts", () => [stored]);
    shell.handle("replace_account_token", () => {
      // The core keeps the sync's columns; only the status and the token change.
      stored = { ...stored, status: "active" };
      return stored;
    });
    shell.handle("sync_account", () => {
      stored = { ...stored, lastSyncAt: "2026-12-17T10:00:00.000Z", lastSyncError: "Sites in 'Ops': timed out." };
      return {
        accountId: "acme",
        accountName: "acme",
        status: "partial",
        counts: {},
        errors: ["Sites in 'Ops': timed out."],
      };
    });
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    const card = await screen.findByTestId("company-card");
    expect(within(card).getByText(rejection)).toBeTruthy();
    expect(within(card).getByText("partial")).toBeTruthy();
    expect(card.className).toContain("border-status-critical");

    await openMenu("acme");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Replace / rotate token" }));
    const dialog = await screen.findByRole("dialog", { name: "Replace token for acme" });
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: token } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Validate & Save" }));
    await waitFor(() => expect(within(card).getByText("Connected")).toBeTruthy());
    expect(within(card).queryByText(rejection)).toBeNull();
    expect(card.className).not.toContain("border-l-4");
    // The time of that sync still says how it ended: it never reads as a success.
    const lastSync = within(card).getByText("Last Dizoz sync").parentElement!;
    expect(within(lastSync).getByText("partial")).toBeTruthy();
    // The card may show the saved account before the dialog has closed, and an open dialog hides it.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(within(card).getByRole("button", { name: "Sync" }));
    expect(await within(card).findByText("Sites in 'Ops': timed out.")).toBeTruthy();
    expect(within(card).getByText("partial")).toBeTruthy();
    expect(card.className).toContain("border-status-warning");
  });

  it("editing the token takes back the replace dialog's error and identity question", async () => {
    answer([account("acme")]);
    shell.handle("replace_account_token", () => {
      throw { kind: "conflict", message: "That token belongs to another Dizoz user." };
    });
    renderWithApp(<CompaniesPage />, { path: "/companies" });
    await screen.findByTestId("company-card");
    await openMenu("acme");
    fireEvent.click(await screen.findByRole("menuitem", { name: "Replace / rotate token" }));
    const dialog = await screen.findByRole("dialog", { name: "Replace token for acme" });
    const input = within(dialog).getByLabelText("Dizoz API token");
    fireEvent.change(input, { target: { value: token } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Validate & Save" }));
    expect(await within(dialog).findByText("That token belongs to another Dizoz user.")).toBeTruthy();
    expect(within(dialog).getByRole("checkbox")).toBeTruthy();
    expect(input.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(input, { target: { value: `${token}x` } });
    expect(within(dialog).queryByText("That token belongs to another Dizoz user.")).toBeNull();
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect(input.getAttribute("aria-invalid")).not.toBe("true");
    expect((within(dialog).getByRole("button", { name: "Validate & Save" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("AddCompanyDialog", { timeout: 60_000 }, () => {
  it("shows the first failing message per field and sends nothing", async () => {
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: `Bearer ${token}` } });
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    expect(await within(dialog).findByText("Enter a company name.")).toBeTruthy();
    expect(within(dialog).getByText("The token must not contain spaces or line breaks.")).toBeTruthy();
    expect(shell.callsOf("add_account")).toEqual([]);
  });

  it("editing a field takes back its message; the other field's stays", async () => {
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "x".repeat(81) } });
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: "short" } });
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    expect(await within(dialog).findByText("Use at most 80 characters.")).toBeTruthy();
    expect(within(dialog).getByText("That looks too short for a Dizoz API token.")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "Initech" } });
    expect(within(dialog).queryByText("Use at most 80 characters.")).toBeNull();
    expect(within(dialog).getByText("That looks too short for a Dizoz API token.")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: token } });
    expect(within(dialog).queryByText("That looks too short for a Dizoz API token.")).toBeNull();
  });

  it("a tested token that is already connected gates saving behind the duplicate box", async () => {
    shell.handle("test_dizoz_token", () => ({
      ok: true,
      userName: "Ops",
      userEmail: null,
      organizations: ["Acme", "Acme Labs"],
      existingAccountName: "Acme (old)",
      message: "Token works for Ops",
    }));
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: `  ${token}  ` } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Test Connection" }));
    expect(await within(dialog).findByText("Token works for Ops")).toBeTruthy();
    expect(shell.callsOf("test_dizoz_token")).toEqual([{ token }]);
    expect(within(dialog).getByText("Organizations: Acme, Acme Labs")).toBeTruthy();
    expect(within(dialog).getByText("This Dizoz identity is already connected as “Acme (old)”.")).toBeTruthy();
    const save = within(dialog).getByRole("button", { name: "Save & Import Servers" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox"));
    expect(save.disabled).toBe(false);
    // Editing the token clears the shown result.
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: `${token}x` } });
    expect(within(dialog).queryByText("Token works for Ops")).toBeNull();
  });

  it("a rejected test shows the connection problem", async () => {
    shell.handle("test_dizoz_token", () => {
      throw { kind: "auth", message: "Dizoz rejected the token (401)." };
    });
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: token } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Test Connection" }));
    expect(await within(dialog).findByText("Dizoz connection problem")).toBeTruthy();
    expect(within(dialog).getByText("Dizoz rejected the token (401).")).toBeTruthy();
  });

  it("editing the token takes back the connection problem and the duplicate box", async () => {
    shell.handle("add_account", () => {
      throw { kind: "conflict", message: "Already connected as Acme." };
    });
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "Beta" } });
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: token } });
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    expect(await within(dialog).findByText("Already connected as Acme.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: `${token}x` } });
    expect(within(dialog).queryByText("Dizoz connection problem")).toBeNull();
    expect(within(dialog).queryByRole("checkbox")).toBeNull();
    expect((within(dialog).getByRole("button", { name: "Save & Import Servers" }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });

  it("a conflict on saving offers the duplicate box; a second save with it ticked adds and imports", async () => {
    let adds = 0;
    shell.handle("add_account", (args) => {
      adds += 1;
      if (adds === 1) throw { kind: "conflict", message: "Already connected as Acme." };
      return account("new-1", { displayName: (args.request as { displayName: string }).displayName });
    });
    shell.handle("sync_account", () => ({
      accountId: "new-1",
      accountName: "Beta",
      status: "success",
      counts: { added: 7 },
      errors: [],
    }));
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "  Beta  " } });
    fireEvent.click(within(dialog).getByRole("radio", { name: "#1baf7a" }));
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: ` ${token}\n` } });
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    expect(await within(dialog).findByText("Already connected as Acme.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox"));
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    await waitFor(() =>
      expect(toasts).toEqual([
        { kind: "success", title: "Beta connected", description: "Importing servers from Dizoz…" },
        { kind: "success", title: "Imported 7 servers from Beta" },
      ]),
    );
    expect(shell.callsOf("add_account").map((args) => args.request)).toEqual([
      { displayName: "Beta", color: "#1baf7a", token, allowDuplicateIdentity: false },
      { displayName: "Beta", color: "#1baf7a", token, allowDuplicateIdentity: true },
    ]);
    expect(shell.callsOf("sync_account")).toEqual([{ id: "new-1" }]);
    await waitFor(() => expect(location()).toBe("/companies"));
  });

  it("a partial import warns with the errors", async () => {
    shell.handle("add_account", () => account("new-1", { displayName: "Beta" }));
    shell.handle("sync_account", () => ({
      status: "partial",
      counts: { added: 1 },
      errors: ["sites: timed out.", "x."],
    }));
    const dialog = await openAddDialog();
    fireEvent.change(within(dialog).getByLabelText("Company name"), { target: { value: "Beta" } });
    fireEvent.change(within(dialog).getByLabelText("Dizoz API token"), { target: { value: token } });
    fireEvent.submit(within(dialog).getByRole("button", { name: "Save & Import Servers" }).closest("form")!);
    await waitFor(() =>
      expect(toasts).toContainEqual({
        kind: "warning",
        title: "Beta: sync partial",
        description: "sites: timed out. x.",
      }),
    );
  });
});
