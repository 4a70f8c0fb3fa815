import { readFileSync } from "node:fs";

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { z } from "zod";

import { CoreProcess, type Envelope } from "../test/coreProcess";
import { errorReply, replySchemas, type CommandName, type ReplyOf } from "./apiSchemas";

// The real core in demo mode: its fleet is seeded without an account, Dizoz and OpenSSH are
// answered inside it, so no call leaves the process. Every command runs and every reply must
// parse with the schema the interface's types come from.

const binary = process.env.CVN_IPC_BINARY;
const commandTable = readFileSync(new URL("../../../src/commands/command_table.cpp", import.meta.url), "utf8");
const tableNames = [...commandTable.matchAll(/\{"([a-z_]+)", &[a-z_]+_command,/g)].map((match) => match[1]);

// Commands that in demo mode only refuse, and why; they are checked in that form.
const refusedInDemo: Partial<Record<CommandName, string>> = {
  open_ssh_terminal: "a terminal would start a real ssh to a fictional server",
};

// Objects of the replies that the demo fleet never holds: its collectors read every metric.
const unmetInDemo = ["get_server.latestSample.report.metricErrors[]"];

const okEnvelope = z.strictObject({ id: z.number(), ok: z.literal(true), value: z.unknown() });
const failedEnvelope = z.strictObject({ id: z.number(), ok: z.literal(false), error: errorReply });

function parsed<S extends z.ZodType>(schema: S, value: unknown, what: string): z.output<S> {
  const result = schema.safeParse(value);
  if (!result.success) {
    throw new Error(`${what}: ${z.prettifyError(result.error)}\n${JSON.stringify(value).slice(0, 2000)}`);
  }
  return result.data;
}

let core: CoreProcess;
const answered = new Set<string>();
const refused = new Set<string>();
const replies = new Map<CommandName, unknown>();
const everyReply: Array<[CommandName, unknown]> = [];

async function reply<C extends CommandName>(cmd: C, args: Record<string, unknown> = {}): Promise<ReplyOf<C>> {
  const line = await core.call(cmd, args);
  const envelope = parsed(okEnvelope, line, `${cmd} answered`);
  const schema: z.ZodType = replySchemas[cmd as CommandName];
  const value = parsed(schema, envelope.value, `${cmd}'s reply`);
  answered.add(cmd);
  // The last reply of each command: the runs' after they ended, with their failures.
  replies.set(cmd, envelope.value);
  everyReply.push([cmd, envelope.value]);
  // Too many commands for the compiler to follow the name to its schema; it was parsed by it.
  return value as ReplyOf<C>;
}

async function failure(cmd: string, args: Record<string, unknown> = {}): Promise<z.infer<typeof errorReply>> {
  const line: Envelope = await core.call(cmd, args);
  return parsed(failedEnvelope, line, `${cmd} failed`).error;
}

// The run's end is stored before its last progress event is sent.
async function finishedRun(runId: string): Promise<ReplyOf<"get_health_run">> {
  await core.event((line) => {
    const payload = line.payload as { runId?: unknown; status?: unknown } | undefined;
    return line.event === "health-run-progress" && payload?.runId === runId && payload.status !== "running";
  }, `the end of run ${runId}`);
  return reply("get_health_run", { runId });
}

beforeAll(async () => {
  if (!binary) throw new Error("CVN_IPC_BINARY names the core's headless driver (ctest sets it)");
  core = await CoreProcess.start(binary, { CVN_DEMO: "1" });
});

afterAll(async () => {
  if (!core) return;
  const code = await core.finish();
  expect(code, core.log()).toBe(0);
});

describe("the core's replies", () => {
  it("name the same commands as the core's command table", () => {
    expect(tableNames.length).toBeGreaterThan(40);
    expect([...tableNames].sort()).toEqual(Object.keys(replySchemas).sort());
  });

  it("of settings and app info", async () => {
    const info = await reply("get_app_info");
    expect(info.demoMode).toBe(true);
    const loaded = await reply("get_settings");
    const saved = await reply("save_settings", { settings: { ...loaded.settings, concurrency: 3 } });
    expect(saved.concurrency).toBe(3);
    await reply("list_terminal_apps");
  });

  it("of servers, their details and their states", async () => {
    const servers = await reply("list_servers");
    expect(servers.length).toBeGreaterThan(0);
    const server = servers[0];
    const detail = await reply("get_server", { id: server.id });
    await reply("get_server_history", { id: server.id, limit: 5 });
    await reply("get_overview_summary");
    await reply("set_service_expectation", { serverId: server.id, serviceKey: "nginx", expectation: "ignored" });
    await reply("set_service_expectation", { serverId: server.id, serviceKey: "redis", expectation: "required" });
    expect((await reply("get_server", { id: server.id })).expectations).toHaveLength(2);
    await reply("set_server_state", { id: server.id, dizozState: "archived" });
    await reply("set_server_state", { id: server.id, dizozState: "active" });
    await reply("open_dizoz_link", { url: detail.dizozUrl });
    const unconfigured = servers.find((item) => item.ssh === null);
    expect(unconfigured).toBeDefined();
    await reply("delete_local_server", { id: unconfigured?.id });
  });

  it("of SSH settings, aliases, profiles and host keys", async () => {
    const servers = await reply("list_servers");
    const target = servers.find((item) => item.ipAddress !== null && item.ssh !== null);
    if (!target) throw new Error("no server with an address and SSH settings in the demo fleet");
    await reply("scan_ssh_profiles");
    await reply("list_ssh_profiles");
    await reply("suggest_ssh_matches", { accountId: null, onlyUnconfigured: false });
    await reply("suggest_ssh_matches", { accountId: target.accountId, onlyUnconfigured: true });

    const profile = await reply("save_connection_profile", {
      request: {
        id: null,
        name: "Deploy",
        username: "dizoz",
        port: 22,
        identityFile: null,
        jumpHost: null,
        address: "public",
      },
    });
    await reply("list_connection_profiles");
    await reply("apply_connection_profile", { request: { profileId: profile.id, accountId: null, overwrite: false } });
    await reply("save_server_ssh_config", {
      request: { serverId: target.id, mode: "profile", connectionProfileId: profile.id },
    });
    await reply("delete_connection_profile", { id: profile.id });

    const saved = await reply("save_server_ssh_config", {
      request: { serverId: target.id, mode: "manual", host: target.ipAddress, port: 22, username: "dizoz" },
    });
    expect(saved.mode).toBe("manual");
    await reply("test_ssh_connection", { serverId: target.id });
    const scan = await reply("scan_host_key", { serverId: target.id });
    expect(scan.keys.length).toBeGreaterThan(0);
    await reply("trust_host_key", { serverId: target.id, fingerprints: [scan.keys[0].fingerprint] });
    await reply("test_ssh_connection", { serverId: target.id });
    await reply("clear_server_ssh_config", { serverId: target.id });
    const alias = target.ssh?.profileAlias;
    await reply("save_server_ssh_config", {
      request: { serverId: target.id, mode: "alias", profileAlias: alias, matchConfidence: "manual" },
    });
  });

  it("of health runs and live views", async () => {
    const servers = await reply("list_servers");
    const configured = servers.filter((item) => item.ssh !== null);
    const all = await reply("check_all_health");
    // Asked at once, while the run has its first servers in flight.
    expect((await reply("get_overview_summary")).activeRun?.id).toBe(all.id);
    // A finished run of the whole fleet holds the demo's failures, with their kinds.
    const done = await finishedRun(all.id);
    expect(done.run, JSON.stringify(done.run)).toMatchObject({ status: "completed", skipped: 0 });
    expect(done.errors.length).toBeGreaterThan(0);
    const one = await reply("check_server_health", { serverId: configured[0].id });
    await reply("cancel_health_run", { runId: one.id });
    await finishedRun(one.id);
    await finishedRun(
      (await reply("check_selected_health", { serverIds: configured.slice(0, 2).map((item) => item.id) })).id,
    );
    await finishedRun((await reply("check_company_health", { accountId: configured[0].accountId })).id);
    await finishedRun(all.id);
    await reply("list_health_runs", { limit: 10 });
    await reply("get_overview_summary");
    for (const failed of new Set(done.errors.map((error) => error.serverId))) {
      await reply("get_server", { id: failed });
      await reply("get_server_history", { id: failed, limit: 5 });
    }
    await reply("list_servers");

    const live = await reply("start_live_session", { serverId: configured[0].id });
    expect(await reply("stop_live_session", { sessionId: live.sessionId })).toBe(true);
  });

  it("of companies, their tokens and their syncs", async () => {
    const [first] = await reply("list_accounts");
    const token = "play-creds-alfa-7a3b9c1d5e2f4a6b";
    const tested = await reply("test_dizoz_token", { token });
    expect(tested.existingAccountName).not.toBeNull();
    const added = await reply("add_account", {
      request: { displayName: "Acme again", color: "#336699", token, allowDuplicateIdentity: true },
    });
    await reply("test_account_connection", { id: added.id });
    await reply("sync_account", { id: added.id });
    await reply("sync_all_accounts");
    // After a sync, so that the account carries its counts.
    await reply("update_account", { request: { id: added.id, displayName: "Acme twice", color: null } });
    await reply("replace_account_token", { request: { id: added.id, token, allowIdentityChange: false } });
    await reply("disconnect_account", { id: added.id });
    await reply("remove_account", { request: { id: added.id, deleteData: true } });
    await reply("list_accounts");
    await reply("sync_account", { id: first.id });
  });

  it("of commands that refuse in demo mode, in their refused form", async () => {
    const [server] = await reply("list_servers");
    const error = await failure("open_ssh_terminal", { serverIds: [server.id] });
    expect(error).toMatchObject({ kind: "validation" });
    refused.add("open_ssh_terminal");
  });

  it.each<[string, string, Record<string, unknown>, string | null]>([
    ["an unknown server", "get_server", { id: "no-such-server" }, "not_found"],
    ["an unknown company", "test_account_connection", { id: "no-such-company" }, "not_found"],
    ["a state word it does not know", "set_server_state", { id: "x", dizozState: "deleted" }, "validation"],
    ["settings out of range", "save_settings", { settings: { concurrency: 99 } }, "validation"],
    ["a missing argument", "get_health_run", {}, null],
    ["an argument of the wrong type", "get_server_history", { id: "x", limit: "ten" }, null],
    ["a command that does not exist", "no_such_command_here", {}, null],
  ])("of failures: %s", async (_case, cmd, args, kind) => {
    const error = await failure(cmd, args);
    if (kind === null) {
      expect(typeof error).toBe("string");
    } else {
      expect(error).toMatchObject({ kind });
    }
  });

  it("cover every command of the table", () => {
    const missing = tableNames.filter((name) => !answered.has(name) && !refused.has(name));
    expect(missing).toEqual([]);
    expect([...refused].sort()).toEqual(Object.keys(refusedInDemo).sort());
  });
});

// Each object of a value in turn with one key more.
function* withExtraKey(value: unknown): Generator<unknown> {
  if (Array.isArray(value)) {
    for (const [index, element] of value.entries()) {
      for (const changed of withExtraKey(element)) yield value.with(index, changed);
    }
  } else if (typeof value === "object" && value !== null) {
    yield { ...value, unnamedKey: 1 };
    for (const [key, inner] of Object.entries(value)) {
      for (const changed of withExtraKey(inner)) yield { ...value, [key]: changed };
    }
  }
}

type Def = {
  type: string;
  shape?: Record<string, z.ZodType>;
  element?: z.ZodType;
  innerType?: z.ZodType;
  options?: z.ZodType[];
};
const defOf = (schema: z.ZodType) => schema._zod.def as unknown as Def;

// The object schemas a schema holds, each by the first path it stands at, and those that a value
// of it fills.
function objectSchemas(
  schema: z.ZodType,
  path: string,
  named: Map<z.ZodType, string>,
  value?: unknown,
  met?: Set<z.ZodType>,
): void {
  const def = defOf(schema);
  if (def.innerType) return objectSchemas(def.innerType, path, named, value, met);
  if (def.options) return def.options.forEach((option) => objectSchemas(option, path, named, value, met));
  if (def.element) {
    const element = def.element;
    objectSchemas(element, `${path}[]`, named);
    if (Array.isArray(value)) value.forEach((item) => objectSchemas(element, `${path}[]`, named, item, met));
    return;
  }
  if (!def.shape) return;
  if (!named.has(schema)) named.set(schema, path);
  const record = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : undefined;
  if (record) met?.add(schema);
  for (const [key, inner] of Object.entries(def.shape))
    objectSchemas(inner, `${path}.${key}`, named, record?.[key], met);
}

describe("the reply schemas", () => {
  it("meet every object they name in the core's replies", () => {
    const named = new Map<z.ZodType, string>();
    const met = new Set<z.ZodType>();
    for (const [cmd, schema] of Object.entries(replySchemas)) objectSchemas(schema, cmd, named);
    for (const [cmd, value] of everyReply) objectSchemas(replySchemas[cmd], cmd, new Map(), value, met);
    const unmet = [...named].filter(([schema]) => !met.has(schema)).map(([, path]) => path);
    expect(unmet).toEqual(unmetInDemo);
  });

  it("refuse a key they do not name, in every object of every reply", () => {
    expect(replies.size).toBe(Object.keys(replySchemas).length - Object.keys(refusedInDemo).length);
    const distinct = new Map(
      everyReply.map(([cmd, value]) => [`${cmd} ${JSON.stringify(value)}`, [cmd, value] as const]),
    );
    for (const [cmd, value] of distinct.values()) {
      const schema = replySchemas[cmd];
      for (const changed of withExtraKey(value)) {
        expect(schema.safeParse(changed).success, `${cmd}: ${JSON.stringify(changed).slice(0, 300)}`).toBe(false);
      }
    }
  });

  it.each<[string, CommandName, (value: never) => unknown]>([
    [
      "a health status",
      "list_servers",
      (v: ReplyOf<"list_servers">) => [{ ...v[0], health: { ...v[0].health, status: "fine" } }],
    ],
    ["a server's state", "list_servers", (v: ReplyOf<"list_servers">) => [{ ...v[0], dizozState: "deleted" }]],
    [
      "a connectivity state",
      "test_ssh_connection",
      (v: ReplyOf<"test_ssh_connection">) => ({ ...v, state: "connected_maybe" }),
    ],
    [
      "a run's status",
      "get_health_run",
      (v: ReplyOf<"get_health_run">) => ({ ...v, run: { ...v.run, status: "done" } }),
    ],
    [
      "a failure's kind",
      "get_health_run",
      (v: ReplyOf<"get_health_run">) => ({ ...v, errors: [{ ...v.errors[0], kind: "gremlins" }] }),
    ],
    ["a company's status", "list_accounts", (v: ReplyOf<"list_accounts">) => [{ ...v[0], status: "asleep" }]],
    ["a theme", "get_settings", (v: ReplyOf<"get_settings">) => ({ ...v, settings: { ...v.settings, theme: "neon" } })],
    [
      "a rule's level",
      "get_server",
      (v: ReplyOf<"get_server">) =>
        v.latestSample && {
          ...v,
          latestSample: {
            ...v.latestSample,
            evaluation: {
              ...v.latestSample.evaluation,
              rules: [{ metric: "cpu", level: "mild", message: "", value: null, threshold: null }],
            },
          },
        },
    ],
  ])("refuse %s they do not name", (_case, cmd, change) => {
    const value = replies.get(cmd);
    expect(replySchemas[cmd].safeParse(value).success).toBe(true);
    const changed = change(value as never);
    expect(changed).toBeTruthy();
    expect(replySchemas[cmd].safeParse(changed).success).toBe(false);
  });
});
