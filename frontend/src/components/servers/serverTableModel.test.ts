import { describe, expect, it } from "vitest";

import { server, servers, sshConfig } from "../../test/serverFixtures";
import {
  ServerIndex,
  filterServers,
  nextSort,
  openSshTooltip,
  pageCheckState,
  pageCount,
  pruneSelection,
  reverseSorted,
  sortServers,
  togglePage,
  visiblePage,
  type FilterState,
  type SortKey,
  type StatusFilter,
} from "./serverTableModel";

const base: FilterState = { search: "", company: "all", status: "all", showRevoked: false };
const ids = (list: { id: string }[]) => list.map((item) => item.id);

describe("filtering", () => {
  const fleet = [
    server("web-1", {
      ipAddress: "203.0.113.7",
      privateIpAddress: "10.0.0.7",
      region: "fra1",
      provider: "hetzner",
      sites: [{ name: "shop.example.org", status: "ok", aliases: [] }],
      ssh: sshConfig("web-1", {
        host: "h",
        username: "u",
        mode: "alias",
        profileAlias: "prod-web",
        connectionProfileName: "Deploy key",
      }),
    }),
    server("db-1", { accountId: "acc-2", accountName: "Beta Corp", health: { status: "critical" } }),
    server("cache-1", { health: { status: "warning", stale: true } }),
    server("edge-1", { health: { status: "unreachable" } }),
    server("new-1", { health: { status: "unknown", neverChecked: true } }),
    server("bare-1", { ssh: null, health: { status: "unknown", neverChecked: true } }),
    server("gone-1", { dizozState: "missing", name: "gone-1 web" }),
    server("old-1", { dizozState: "archived" }),
    server("revoked-1", { revoked: true }),
    server("revoked-gone", { revoked: true, dizozState: "missing" }),
  ];

  it.each<[string, Partial<FilterState>, string[]]>([
    ["blank search filters nothing", { search: "   " }, ["web-1", "db-1", "cache-1", "edge-1", "new-1", "bare-1"]],
    ["upper-case name", { search: "WEB" }, ["web-1"]],
    ["public ip", { search: "203.0.113" }, ["web-1"]],
    ["private ip", { search: "10.0.0.7" }, ["web-1"]],
    ["company", { search: "BETA" }, ["db-1"]],
    ["region", { search: "FRA1" }, ["web-1"]],
    ["provider", { search: "Hetzner" }, ["web-1"]],
    ["alias", { search: "PROD-WEB" }, ["web-1"]],
    ["profile name", { search: "deploy KEY" }, ["web-1"]],
    ["site name", { search: "shop.EXAMPLE" }, ["web-1"]],
    ["words across fields are one text", { search: "web-1 203" }, ["web-1"]],
    ["company filter", { company: "acc-2" }, ["db-1"]],
    ["missing view lists missing and archived, still without revoked", { status: "missing" }, ["gone-1", "old-1"]],
    ["missing view matches search", { status: "missing", search: "web" }, ["gone-1"]],
    ["show revoked everywhere", { showRevoked: true, status: "missing" }, ["gone-1", "old-1", "revoked-gone"]],
  ])("%s", (_name, change, expected) => {
    expect(ids(filterServers(fleet, { ...base, ...change }))).toEqual(expected);
  });

  it.each<[StatusFilter, string[]]>([
    ["problems", ["db-1", "cache-1", "edge-1"]],
    ["healthy", ["web-1"]],
    ["critical", ["db-1"]],
    ["warning", ["cache-1"]],
    ["unreachable", ["edge-1"]],
    ["unknown", []],
    ["stale", ["cache-1"]],
    ["never", ["new-1"]],
    ["not_configured", ["bare-1"]],
  ])("status %s", (status, expected) => {
    expect(ids(filterServers(fleet, { ...base, status }))).toEqual(expected);
  });

  it("a missing server matching the search shows in no other view", () => {
    expect(ids(filterServers(fleet, { ...base, search: "gone" }))).toEqual([]);
  });
});

describe("sorting", () => {
  it("health ascending: critical, unreachable, warning, unknown, healthy, never checked", () => {
    const fleet = [
      server("h", { health: { status: "healthy" } }),
      server("n", { health: { status: "critical", neverChecked: true } }),
      server("u", { health: { status: "unknown" } }),
      server("w", { health: { status: "warning" } }),
      server("r", { health: { status: "unreachable" } }),
      server("c", { health: { status: "critical" } }),
    ];
    expect(ids(sortServers(fleet, { key: "health", direction: 1 }))).toEqual(["c", "r", "w", "u", "h", "n"]);
    expect(ids(sortServers(fleet, { key: "health", direction: -1 }))).toEqual(["n", "h", "u", "w", "r", "c"]);
  });

  it("absent readings sort first ascending; equal values keep name order both ways", () => {
    const fleet = [
      server("beta", { health: { cpuPercent: 50 } }),
      server("alpha", { health: { cpuPercent: 50 } }),
      server("zed", { health: { cpuPercent: null } }),
      server("mid", { health: { cpuPercent: 10 } }),
    ];
    expect(ids(sortServers(fleet, { key: "cpu", direction: 1 }))).toEqual(["zed", "mid", "alpha", "beta"]);
    expect(ids(sortServers(fleet, { key: "cpu", direction: -1 }))).toEqual(["alpha", "beta", "mid", "zed"]);
  });

  it.each<[SortKey, Parameters<typeof server>[1], Parameters<typeof server>[1], string[]]>([
    ["name", { name: "Bravo" }, { name: "alpha" }, ["b", "a"]],
    ["company", { accountName: "beta" }, { accountName: "Alpha" }, ["b", "a"]],
    ["ip", { ipAddress: null, privateIpAddress: "10.0.0.1" }, { ipAddress: "9.9.9.9" }, ["a", "b"]],
    ["ip", { ipAddress: null }, { ipAddress: "1.1.1.1" }, ["a", "b"]],
    ["memory", { health: { memPercent: 20 } }, { health: { memPercent: 10 } }, ["b", "a"]],
    ["disk", { health: { rootPercent: null } }, { health: { rootPercent: 0 } }, ["a", "b"]],
    ["uptime", { health: { uptimeSeconds: 5 } }, { health: { uptimeSeconds: 50 } }, ["a", "b"]],
    [
      "lastChecked",
      { health: { lastCheckedAt: null } },
      { health: { lastCheckedAt: "2025-01-01T00:00:00Z" } },
      ["a", "b"],
    ],
  ])("%s ascending orders the absent or smaller value first", (key, first, second, expected) => {
    const a = server("a", first);
    const b = server("b", second);
    expect(ids(sortServers([b, a], { key, direction: 1 }))).toEqual(expected);
    expect(ids(sortServers([a, b], { key, direction: 1 }))).toEqual(expected);
  });

  it("one index of the whole list sorts and searches its filtered parts as a fresh one does", () => {
    const fleet = [
      server("e", { name: "Édith", health: { cpuPercent: 5 } }),
      server("z", { name: "zulu", health: { cpuPercent: 5 } }),
      server("b", { name: "bravo", health: { cpuPercent: 5 }, region: "fra1" }),
      server("a", { name: "Alpha", health: { cpuPercent: 7 }, region: "fra1" }),
      server("d", { name: "delta", health: { cpuPercent: 5 }, dizozState: "missing" }),
    ];
    const index = new ServerIndex(fleet);
    const part = filterServers(fleet, base, index);
    expect(ids(part)).toEqual(["e", "z", "b", "a"]);
    expect(ids(sortServers(part, { key: "cpu", direction: 1 }, index))).toEqual(["b", "e", "z", "a"]);
    expect(ids(sortServers(part, { key: "cpu", direction: -1 }, index))).toEqual(["a", "b", "e", "z"]);
    expect(ids(sortServers(part, { key: "name", direction: 1 }, index))).toEqual(
      ids(sortServers(part, { key: "name", direction: 1 })),
    );
    expect(ids(filterServers(fleet, { ...base, search: "FRA" }, index))).toEqual(["b", "a"]);
    expect(ids(filterServers(fleet, { ...base, search: "alpha" }, index))).toEqual(["a"]);
  });

  it("turning an ascending list around gives the descending sort, ties in name order, for every column", () => {
    const fleet = [
      server("b", {
        name: "bravo",
        accountName: "Acme",
        ipAddress: "10.0.0.2",
        health: {
          status: "warning",
          cpuPercent: 50,
          memPercent: null,
          rootPercent: 5,
          uptimeSeconds: 9,
          lastCheckedAt: "2025-01-02T00:00:00Z",
        },
      }),
      server("a", {
        name: "Alpha",
        accountName: "acme",
        ipAddress: "10.0.0.2",
        health: {
          status: "warning",
          cpuPercent: 50,
          memPercent: 20,
          rootPercent: 5,
          uptimeSeconds: null,
          lastCheckedAt: null,
        },
      }),
      server("z", {
        name: "zulu",
        accountName: "Beta",
        ipAddress: null,
        health: {
          status: "critical",
          cpuPercent: null,
          memPercent: 20,
          rootPercent: 90,
          uptimeSeconds: 9,
          lastCheckedAt: "2025-01-02T00:00:00Z",
        },
      }),
      server("m", { name: "mike", accountName: "Beta", ipAddress: "10.0.0.1", health: { neverChecked: true } }),
      server("e", {
        name: "Echo",
        accountName: "acme",
        ipAddress: null,
        health: {
          status: "warning",
          cpuPercent: 10,
          memPercent: 20,
          rootPercent: 5,
          uptimeSeconds: 1,
          lastCheckedAt: null,
        },
      }),
    ];
    const keys: SortKey[] = ["name", "company", "ip", "health", "cpu", "memory", "disk", "uptime", "lastChecked"];
    for (const key of keys) {
      const up = sortServers(fleet, { key, direction: 1 });
      expect(ids(reverseSorted(up, key)), key).toEqual(ids(sortServers(fleet, { key, direction: -1 })));
    }
    expect(reverseSorted([], "name")).toEqual([]);
  });

  it("a header click sorts ascending; the current one flips", () => {
    expect(nextSort({ key: "health", direction: 1 }, "cpu")).toEqual({ key: "cpu", direction: 1 });
    expect(nextSort({ key: "cpu", direction: 1 }, "cpu")).toEqual({ key: "cpu", direction: -1 });
    expect(nextSort({ key: "cpu", direction: -1 }, "cpu")).toEqual({ key: "cpu", direction: 1 });
    expect(nextSort({ key: "cpu", direction: -1 }, "name")).toEqual({ key: "name", direction: 1 });
  });
});

describe("paging", () => {
  it.each([
    [0, 1],
    [50, 1],
    [51, 2],
    [101, 3],
  ])("%i rows make %i pages", (rows, pages) => {
    expect(pageCount(rows)).toBe(pages);
  });

  it("a page past the end shows the last page", () => {
    const list = servers(51);
    expect(visiblePage(list, 0).rows).toHaveLength(50);
    expect(visiblePage(list, 1)).toEqual({ page: 1, rows: [list[50]] });
    expect(visiblePage(list.slice(0, 10), 1)).toEqual({ page: 0, rows: list.slice(0, 10) });
  });
});

describe("selection", () => {
  const list = servers(4);

  it("drops ids no longer in the filtered list", () => {
    expect([...pruneSelection(new Set(["srv-000", "srv-003", "gone"]), list.slice(0, 2))]).toEqual(["srv-000"]);
  });

  it("the page box is checked, indeterminate or clear and works on the page only", () => {
    const page = list.slice(2);
    expect(pageCheckState(new Set(), [])).toBe(false);
    expect(pageCheckState(new Set(["srv-000"]), page)).toBe(false);
    expect(pageCheckState(new Set(["srv-002"]), page)).toBe("indeterminate");
    expect(pageCheckState(new Set(["srv-002", "srv-003"]), page)).toBe(true);
    expect([...togglePage(new Set(["srv-000", "srv-002"]), page)].sort()).toEqual(["srv-000", "srv-002", "srv-003"]);
    expect([...togglePage(new Set(["srv-000", "srv-002", "srv-003"]), page)]).toEqual(["srv-000"]);
  });

  it.each([
    [0, "None of the selected servers has SSH configured."],
    [1, "Opens one interactive SSH session per server in your terminal app (Settings → Terminal)."],
    [10, "Opens one interactive SSH session per server in your terminal app (Settings → Terminal)."],
    [11, "Select at most 10 servers to open SSH sessions."],
  ])("Open SSH with %i configured: %s", (count, tooltip) => {
    expect(openSshTooltip(count)).toBe(tooltip);
  });
});
