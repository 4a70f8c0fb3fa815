import { describe, expect, it } from "vitest";

import type { DizozAccount } from "../../lib/api";
import { account } from "../../test/accountFixtures";
import { server } from "../../test/serverFixtures";
import {
  check,
  colourRule,
  companyHealthBar,
  companySeverity,
  companyStatusMeta,
  currentSyncOutcome,
  nameRule,
  sortCompanies,
  tokenRule,
} from "./companyModel";

const token = "a".repeat(24);

describe("form rules", () => {
  it.each<[string, string, string | null]>([
    ["a plain token", token, null],
    ["blanks around are trimmed", `  ${token}\n`, null],
    [
      "19 characters with a space: too short first",
      "abcdefghi jklmnopqr",
      "That looks too short for a Dizoz API token.",
    ],
    ["a space inside", `abc def${token}`, "The token must not contain spaces or line breaks."],
    ["a line break inside", `abc\ndef${token}`, "The token must not contain spaces or line breaks."],
    [
      "Bearer and a space: the space rule comes first",
      `Bearer ${token}`,
      "The token must not contain spaces or line breaks.",
    ],
    ["bearer glued on", `BEARER${token}`, "Paste only the token, without the 'Bearer' prefix."],
  ])("token: %s", (_name, value, message) => {
    const result = check(tokenRule, value);
    if (message === null) expect(result).toEqual({ ok: true, value: value.trim() });
    else expect(result).toEqual({ ok: false, message });
  });

  it("a token above 4096 characters fails with the plain length message", () => {
    expect(check(tokenRule, "a".repeat(4097))).toEqual({ ok: false, message: "Use at most 4096 characters." });
  });

  it.each<[string, string | null]>([
    ["  Acme  ", null],
    ["   ", "Enter a company name."],
    ["x".repeat(81), "Use at most 80 characters."],
    ["x".repeat(80), null],
  ])("name %j", (value, message) => {
    const result = check(nameRule, value);
    expect(result.ok ? null : result.message).toBe(message);
  });

  it.each<[string, boolean]>([
    ["", true],
    ["#1baf7a", true],
    ["#1BAF7A", true],
    ["1baf7a", false],
    ["#1baf7", false],
    ["#1baf7g", false],
  ])("colour %j accepted: %s", (value, ok) => {
    const result = check(colourRule, value);
    expect(result.ok).toBe(ok);
    if (!result.ok) expect(result.message).toBe("Pick a colour.");
  });
});

describe("companySeverity and card order", () => {
  it.each<[string, Partial<DizozAccount>, Parameters<typeof server>[1][], { rank: number; issues: number }]>([
    ["all healthy", {}, [{}, {}], { rank: 2, issues: 0 }],
    [
      "critical and unreachable",
      {},
      [{ health: { status: "critical" } }, { health: { status: "unreachable" } }],
      { rank: 0, issues: 2 },
    ],
    [
      "a rejected token adds one",
      { status: "auth_failed" },
      [{ health: { status: "critical" } }],
      { rank: 0, issues: 2 },
    ],
    ["a failed sync is bad", { status: "error", lastSyncStatus: "failed" }, [{}], { rank: 0, issues: 1 }],
    [
      "a failed sync before a disconnect is still bad",
      { status: "disconnected", lastSyncStatus: "failed" },
      [{}],
      { rank: 0, issues: 1 },
    ],
    // No sync ends failed with the company active: a new token came after it.
    [
      "a failed sync followed by a new token",
      { status: "active", lastSyncStatus: "failed" },
      [{}],
      { rank: 2, issues: 0 },
    ],
    ["warnings", {}, [{ health: { status: "warning" } }, { health: { status: "warning" } }], { rank: 1, issues: 2 }],
    ["a partial sync", { lastSyncStatus: "partial" }, [{}], { rank: 1, issues: 0 }],
    [
      "never checked, revoked and missing servers do not count",
      {},
      [
        { health: { status: "critical", neverChecked: true } },
        { revoked: true, health: { status: "critical" } },
        { dizozState: "missing", health: { status: "critical" } },
      ],
      { rank: 2, issues: 0 },
    ],
  ])("%s", (_name, change, list, expected) => {
    expect(
      companySeverity(
        account("a", change),
        list.map((c, i) => server(`s${i}`, c)),
      ),
    ).toEqual(expected);
  });

  it("a failed sync sorts before two warnings; equal ranks and issues go by name", () => {
    const accounts = [
      account("Zeta"),
      account("warned"),
      account("Alpha"),
      account("broken", { status: "error", lastSyncStatus: "failed" }),
    ];
    const list = [
      server("w1", { accountId: "warned", health: { status: "warning" } }),
      server("w2", { accountId: "warned", health: { status: "warning" } }),
      server("ok", { accountId: "broken" }),
    ];
    expect(sortCompanies(accounts, list).map((entry) => entry.account.id)).toEqual([
      "broken",
      "warned",
      "Alpha",
      "Zeta",
    ]);
    expect(sortCompanies(accounts, list)[1].servers.map((s) => s.id)).toEqual(["w1", "w2"]);
  });
});

describe("currentSyncOutcome", () => {
  const rejected = {
    status: "auth_failed",
    lastSyncAt: "2026-12-17T09:00:00.000Z",
    lastSyncStatus: "failed",
    lastSyncError: "Organizations: rejected (401)",
  } satisfies Partial<DizozAccount>;
  const partial = {
    lastSyncAt: "2026-12-17T09:00:00.000Z",
    lastSyncStatus: "partial",
    lastSyncError: "Servers in 'Ops': rejected (401)",
  } satisfies Partial<DizozAccount>;
  const replacedAfter = (lastSyncAt: string | null) => new Map([["a", lastSyncAt]]);
  it.each<[string, Partial<DizozAccount>, Map<string, string | null> | undefined, boolean]>([
    ["a rejected sync stands", rejected, undefined, true],
    ["a rejected sync, then a new token: the record alone tells", { ...rejected, status: "active" }, undefined, false],
    ["a partial sync stands", partial, undefined, true],
    ["a partial sync, then a token replaced here", partial, replacedAfter(partial.lastSyncAt), false],
    [
      "a sync after the replacement is shown again",
      { ...partial, lastSyncAt: "2026-12-17T10:00:00.000Z" },
      replacedAfter(partial.lastSyncAt),
      true,
    ],
    ["another company's replacement changes nothing", partial, new Map([["b", partial.lastSyncAt]]), true],
  ])("%s", (_name, change, replaced, shown) => {
    const entry = account("a", change);
    const outcome = currentSyncOutcome(entry, replaced);
    expect(outcome).toEqual(
      shown ? { status: entry.lastSyncStatus, error: entry.lastSyncError } : { status: null, error: null },
    );
    expect(sortCompanies([entry], [], replaced)[0].sync).toEqual(outcome);
  });
});

describe("companyHealthBar", () => {
  it("puts each counted server in one bucket", () => {
    const list = [
      server("h"),
      server("n", { health: { status: "critical", neverChecked: true } }),
      server("s", { health: { status: "warning", stale: true } }),
      server("su", { health: { status: "unreachable", stale: true } }),
      server("r", { revoked: true }),
    ];
    expect(companyHealthBar(list).map((b) => [b.key, b.count, b.percent])).toEqual([
      ["healthy", 1, 25],
      ["warning", 0, 0],
      ["critical", 0, 0],
      ["unreachable", 1, 25],
      ["unknown", 1, 25],
      ["stale", 1, 25],
    ]);
  });

  it("no servers gives empty buckets", () => {
    expect(companyHealthBar([]).every((b) => b.count === 0 && b.percent === 0)).toBe(true);
  });
});

describe("companyStatusMeta", () => {
  it.each([
    ["active", "Connected", "status-good"],
    ["auth_failed", "Token rejected", "status-critical"],
    ["error", "Sync error", "status-serious"],
    ["disconnected", "Disconnected", "status-unknown"],
    ["weird", "weird", "status-unknown"],
  ])("%s", (status, label, tone) => {
    expect(companyStatusMeta(status)).toEqual({ label, tone });
  });
});
