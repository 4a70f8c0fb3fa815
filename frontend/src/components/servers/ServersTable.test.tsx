// @vitest-environment happy-dom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ServerListItem } from "../../lib/api";
import { installFakeShell, removeFakeShell, type FakeShell } from "../../test/fakeShell";
import { renderWithApp } from "../../test/renderWithApp";
import { server, servers, sshConfig } from "../../test/serverFixtures";
import { DizozStateBadge } from "./DizozStateBadge";
import { ServersTable } from "./ServersTable";
import { SHOW_REVOKED_KEY } from "./serverTableModel";
import { logToasts } from "../../test/toastLog";

const toasts = logToasts();

let shell: FakeShell;

beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
  shell.handle("list_accounts", () => [
    { id: "acc-1", displayName: "Acme" },
    { id: "acc-2", displayName: "Beta" },
  ]);
  shell.handle("get_settings", () => ({ settings: { thresholds: {} }, recoveredFromCorruption: false }));
  shell.handle("list_servers", () => []);
  shell.handle("get_overview_summary", () => ({}));
  shell.handle("list_health_runs", () => []);
});

afterEach(() => {
  cleanup();
  removeFakeShell();
});

const shownNames = () =>
  screen.queryAllByTestId("server-row").map((row) => row.querySelector("td:nth-child(2) button")?.textContent);
const footer = () => screen.getByTestId("servers-footer").textContent;
const show = (list: ServerListItem[], props: Partial<Parameters<typeof ServersTable>[0]> = {}) =>
  renderWithApp(<ServersTable servers={list} {...props} />);

describe("ServersTable", { timeout: 60_000 }, () => {
  it("sorts by health first, flips on a second click and marks the column", () => {
    show([
      server("b-ok", { health: { status: "healthy" } }),
      server("a-crit", { health: { status: "critical" } }),
      server("c-new", { health: { neverChecked: true } }),
    ]);
    expect(shownNames()).toEqual(["a-crit", "b-ok", "c-new"]);
    const health = screen.getByRole("columnheader", { name: "Health" });
    expect(health.getAttribute("aria-sort")).toBe("ascending");
    fireEvent.click(within(health).getByRole("button"));
    expect(health.getAttribute("aria-sort")).toBe("descending");
    expect(shownNames()).toEqual(["c-new", "b-ok", "a-crit"]);
    fireEvent.click(within(screen.getByRole("columnheader", { name: "Server" })).getByRole("button"));
    expect(screen.getByRole("columnheader", { name: "Server" }).getAttribute("aria-sort")).toBe("ascending");
    expect(health.getAttribute("aria-sort")).toBe("none");
    expect(shownNames()).toEqual(["a-crit", "b-ok", "c-new"]);
  });

  it("pages by 50, the header box selects only the page, and a filter change goes back to page 1", async () => {
    show(servers(51));
    // The first draw holds the rows the window shows; the table counts the whole page all along.
    expect(shownNames().length).toBeGreaterThan(0);
    expect(shownNames().length).toBeLessThan(50);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("51");
    await waitFor(() => expect(shownNames()).toHaveLength(50));
    expect(screen.getAllByTestId("server-row").map((row) => Number(row.getAttribute("aria-rowindex")))).toEqual(
      Array.from({ length: 50 }, (_, position) => position + 2),
    );
    expect(screen.getByText("Page 1 / 2")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Next page" }));
    expect(shownNames()).toEqual(["srv-050"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all visible servers" }));
    expect(footer()).toBe("51 of 51 servers · 1 selected");
    expect(screen.getByRole("button", { name: /Check Selected \(1\)/ })).toBeTruthy();
    await screen.findByRole("option", { name: "Acme" });
    fireEvent.change(screen.getByRole("combobox", { name: "Company" }), { target: { value: "acc-1" } });
    expect(screen.getByText("Page 1 / 2")).toBeTruthy();
    expect(shownNames()).toHaveLength(50);
  });

  it("narrowing the search drops hidden servers from the selection and the counts follow", async () => {
    show([server("web-1"), server("web-2"), server("db-1")]);
    for (const name of ["web-1", "db-1"]) fireEvent.click(screen.getByRole("checkbox", { name: `Select ${name}` }));
    expect(screen.getByRole("button", { name: /Check Selected \(2\)/ })).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Search servers" }), { target: { value: "  WEB " } });
    await waitFor(() => expect(footer()).toBe("2 of 3 servers · 1 selected"));
    expect(screen.getByRole("button", { name: /Check Selected \(1\)/ })).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Search servers" }), { target: { value: "nothing" } });
    expect(await screen.findByText("No servers match these filters.")).toBeTruthy();
  });

  it("Check Selected sends every selected id; Open SSH takes only the configured ones and stops above 10", async () => {
    shell.handle("check_selected_health", () => ({
      id: "run-1",
      requested: 12,
      skipped: 0,
      completed: 0,
      status: "running",
    }));
    const list = [...servers(11), server("bare", { ssh: null })];
    show(list);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select all visible servers" }));
    const openSsh = screen.getByRole("button", { name: /Open SSH \(11\)/ }) as HTMLButtonElement;
    expect(openSsh.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Check Selected \(12\)/ }));
    await waitFor(() => expect(shell.callsOf("check_selected_health")).toHaveLength(1));
    expect((shell.callsOf("check_selected_health")[0].serverIds as string[]).sort()).toEqual(
      list.map((s) => s.id).sort(),
    );

    fireEvent.click(screen.getByRole("checkbox", { name: "Select srv-000" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select bare" }));
    shell.handle("open_ssh_terminal", (args) => (args.serverIds as string[]).length);
    const ten = screen.getByRole("button", { name: /Open SSH \(10\)/ }) as HTMLButtonElement;
    expect(ten.disabled).toBe(false);
    fireEvent.click(ten);
    await waitFor(() => expect(shell.callsOf("open_ssh_terminal")).toHaveLength(1));
    expect(shell.callsOf("open_ssh_terminal")[0].serverIds).toHaveLength(10);
    expect(shell.callsOf("open_ssh_terminal")[0].serverIds).not.toContain("srv-000");
  });

  it("selecting only servers without SSH disables Open SSH", () => {
    show([server("bare", { ssh: null })]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select bare" }));
    expect((screen.getByRole("button", { name: /Open SSH \(0\)/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("hides revoked servers until shown, remembers the choice and counts them in the footer", () => {
    const list = [
      server("a"),
      server("r", { revoked: true }),
      server("gone", { revoked: true, dizozState: "archived" }),
    ];
    show(list);
    expect(footer()).toBe("1 of 2 servers · 1 revoked hidden");
    fireEvent.click(screen.getByRole("checkbox", { name: /Show revoked \(1\)/ }));
    expect(footer()).toBe("2 of 2 servers");
    expect(localStorage.getItem(SHOW_REVOKED_KEY)).toBe("1");
    cleanup();
    show(list);
    expect(footer()).toBe("2 of 2 servers");
  });

  it("offers no revoked toggle when no active server is revoked", () => {
    show([server("a"), server("gone", { revoked: true, dizozState: "missing" })]);
    expect(screen.queryByText(/Show revoked/)).toBeNull();
  });

  it("a missing server raises the bar; Review lists it with the removed-servers actions", async () => {
    show([server("a"), server("gone", { dizozState: "missing" }), server("old", { dizozState: "archived" })]);
    expect(screen.getByText(/^1 server was removed from Dizoz\. It's hidden/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    expect(shownNames().sort()).toEqual(["gone", "old"]);
    expect(screen.getByRole("button", { name: "Archive all (1)" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Delete all local records (2)" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(shownNames()).toEqual(["a"]);
  });

  it("Archive all is not offered when only archived servers are listed", () => {
    show([server("old", { dizozState: "archived" })], { initialStatus: "missing" });
    expect(screen.queryByRole("button", { name: /Archive all/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Delete all local records (1)" })).toBeTruthy();
  });

  it("Archive all stops at the first failure and still refreshes", async () => {
    const archived: string[] = [];
    shell.handle("set_server_state", (args) => {
      if (args.id === "m2") throw { kind: "internal", message: "database is locked" };
      archived.push(String(args.id));
      return null;
    });
    show(
      [
        server("m1", { dizozState: "missing" }),
        server("m2", { dizozState: "missing" }),
        server("m3", { dizozState: "missing" }),
      ],
      {
        initialStatus: "missing",
      },
    );
    const before = shell.callsOf("list_accounts").length;
    fireEvent.click(screen.getByRole("button", { name: "Archive all (3)" }));
    await waitFor(() =>
      expect(toasts).toEqual([{ kind: "error", title: "Could not archive", description: "database is locked" }]),
    );
    expect(archived).toEqual(["m1"]);
    expect(shell.callsOf("set_server_state").map((args) => args.id)).toEqual(["m1", "m2"]);
    expect(shell.callsOf("list_accounts").length).toBeGreaterThan(before);
  });

  it("deleting all local records confirms with every name, then returns to all statuses", async () => {
    shell.handle("delete_local_server", () => null);
    show([server("a"), server("m1", { dizozState: "missing" }), server("o1", { dizozState: "archived" })], {
      initialStatus: "missing",
    });
    fireEvent.click(screen.getByRole("button", { name: "Delete all local records (2)" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete 2 local records?" });
    expect(within(dialog).getByText(/from this computer/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(toasts).toEqual([{ kind: "success", title: "Deleted 2 local records" }]));
    expect(
      shell
        .callsOf("delete_local_server")
        .map((args) => args.id)
        .sort(),
    ).toEqual(["m1", "o1"]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((screen.getByRole("combobox", { name: "Health status" }) as HTMLSelectElement).value).toBe("all");
  });

  it("the connection cell prefers the public address, marks a private one and names the SSH target", () => {
    show([
      server("pub", {
        ipAddress: "203.0.113.1",
        ssh: sshConfig("pub", { host: "h", username: "root" }),
      }),
      server("priv", { privateIpAddress: "10.1.1.1", ssh: null }),
      server("alias", {
        ssh: sshConfig("alias", { host: "h", username: "u", mode: "alias", profileAlias: "prod" }),
      }),
    ]);
    const row = (name: string) => screen.getAllByTestId("server-row").find((r) => r.textContent?.includes(name))!;
    expect(within(row("pub")).getByText("203.0.113.1")).toBeTruthy();
    expect(within(row("pub")).getByText("root@h")).toBeTruthy();
    expect(within(row("priv")).getByText("(private)")).toBeTruthy();
    expect(within(row("priv")).getByText("No SSH")).toBeTruthy();
    expect(within(row("alias")).getByText("prod")).toBeTruthy();
  });

  it("double-clicking a row opens its detail page", async () => {
    show([server("web-1")]);
    fireEvent.doubleClick(screen.getByTestId("server-row"));
    await waitFor(() => expect(screen.getByTestId("location").textContent).toBe("/servers/web-1"));
  });

  it("the uptime column is there on a wide window only, never in compact mode", async () => {
    const { happyDOM } = window as unknown as {
      happyDOM: { setViewport(size: { width: number; height: number }): void };
    };
    const viewport = (width: number) => happyDOM.setViewport({ width, height: 900 });
    viewport(1600);
    show([server("a")], { compact: true });
    expect(screen.queryByRole("columnheader", { name: "Uptime" })).toBeNull();
    cleanup();
    show([server("a", { health: { uptimeSeconds: 90_000 } })]);
    expect(screen.getByRole("columnheader", { name: "Uptime" })).toBeTruthy();
    expect(screen.getByRole("cell", { name: "1d 1h" })).toBeTruthy();
    act(() => viewport(1200));
    await waitFor(() => expect(screen.queryByRole("columnheader", { name: "Uptime" })).toBeNull());
    expect(screen.queryByRole("cell", { name: "1d 1h" })).toBeNull();
    act(() => viewport(1024));
  });

  it("the row menu archives a missing server and can open its SSH tab", async () => {
    shell.handle("set_server_state", () => null);
    show([server("gone", { dizozState: "missing" })], { initialStatus: "missing" });
    const trigger = screen.getByRole("button", { name: "Actions for gone" });
    await act(async () => {
      fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
    });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Archive" }));
    await waitFor(() => expect(toasts).toEqual([{ kind: "success", title: "Archived gone" }]));
    expect(shell.callsOf("set_server_state")).toEqual([{ id: "gone", dizozState: "archived" }]);
    await act(async () => {
      fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: "mouse" });
    });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Configure SSH" }));
    await waitFor(() => expect(screen.getByTestId("location").textContent).toBe("/servers/gone?tab=ssh"));
  });

  it("a row's copy icon mounts when the pointer first reaches the row; the copied mark does not pass to the next server shown there", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: vi.fn(async () => undefined) },
    });
    show([server("a-one", { ipAddress: "203.0.113.1" }), server("b-two", { ipAddress: "203.0.113.2" })]);
    const [first, second] = screen.getAllByTestId("server-row");
    const copyOne = within(first).getByRole("button", { name: "Copy 203.0.113.1" });
    expect(copyOne.querySelector("svg")).toBeNull();
    fireEvent.pointerEnter(first);
    expect(copyOne.querySelector("svg.lucide-copy")).not.toBeNull();
    expect(within(second).getByRole("button", { name: "Copy 203.0.113.2" }).querySelector("svg")).toBeNull();

    fireEvent.click(copyOne);
    await waitFor(() => expect(copyOne.querySelector("svg.lucide-check")).not.toBeNull());
    const serverHeader = screen.getByRole("columnheader", { name: "Server" });
    fireEvent.click(within(serverHeader).getByRole("button"));
    fireEvent.click(within(serverHeader).getByRole("button"));
    expect(shownNames()).toEqual(["b-two", "a-one"]);
    // The same button now copies the other address, without the mark.
    expect(copyOne.getAttribute("aria-label")).toBe("Copy 203.0.113.2");
    expect(copyOne.querySelector("svg.lucide-check")).toBeNull();
    expect(copyOne.querySelector("svg.lucide-copy")).not.toBeNull();
  });

  it("rows keep their place on the page; a row's menu and its delete dialog stay with their server through a re-sort", async () => {
    shell.handle("delete_local_server", () => null);
    show([server("gone-a", { dizozState: "missing" }), server("gone-b", { dizozState: "missing" })], {
      initialStatus: "missing",
    });
    const rowsBefore = screen.getAllByTestId("server-row");
    expect(shownNames()).toEqual(["gone-a", "gone-b"]);
    await act(async () => {
      fireEvent.pointerDown(screen.getByRole("button", { name: "Actions for gone-a" }), {
        button: 0,
        ctrlKey: false,
        pointerType: "mouse",
      });
    });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete local record…" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete local record for gone-a?" });
    // The dialog is modal: the header is reached the way a refresh would change the order.
    const serverHeader = screen.getByRole("columnheader", { name: "Server", hidden: true });
    fireEvent.click(within(serverHeader).getByRole("button", { hidden: true }));
    fireEvent.click(within(serverHeader).getByRole("button", { hidden: true }));
    expect(shownNames()).toEqual(["gone-b", "gone-a"]);
    expect(screen.getAllByTestId("server-row")).toEqual(rowsBefore);
    expect(screen.getByRole("button", { name: "Actions for gone-b", hidden: true }).closest("tr")).toBe(rowsBefore[0]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(shell.callsOf("delete_local_server")).toEqual([{ id: "gone-a" }]));
  });
});

describe("DizozStateBadge", () => {
  it.each<[string, Parameters<typeof server>[1], boolean, string | null]>([
    ["missing wins over revoked", { dizozState: "missing", revoked: true }, true, "Missing"],
    ["archived", { dizozState: "archived", isReady: false }, true, "Archived"],
    ["revoked over provisioning", { revoked: true, isReady: false }, true, "Revoked"],
    ["provisioning", { isReady: false }, true, "Provisioning"],
    ["ready shown", {}, false, "Ready"],
    ["ready hidden", {}, true, null],
  ])("%s", (_name, change, hideReady, text) => {
    const { container } = renderWithApp(<DizozStateBadge server={server("s", change)} hideReady={hideReady} />);
    expect(container.querySelector(":scope > :not(output)")?.textContent ?? null).toBe(text);
  });
});
