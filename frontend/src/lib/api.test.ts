import { afterEach, describe, expect, it } from "vitest";

import { ApiError, api, errorMessage, invokeCommand, toApiError, type AppSettings } from "./api";
import type { CorvaneBridge } from "./bridge";

type Call = { command: string; args: Record<string, unknown> };
type Host = { __CORVANE__?: CorvaneBridge };

// Stands in for the bridge that the shell injects: records each call and settles it as told.
function installBridge(settle: (call: Call) => Promise<unknown>): Call[] {
  const calls: Call[] = [];
  (globalThis as Host).__CORVANE__ = {
    invoke: (command, args) => {
      const call = { command, args };
      calls.push(call);
      return settle(call);
    },
    listen: () => Promise.reject(new Error("not used")),
  };
  return calls;
}

afterEach(() => {
  delete (globalThis as Host).__CORVANE__;
});

describe("toApiError", () => {
  const cases: Array<[string, unknown, string, string]> = [
    ["core error value", { kind: "not_found", message: "Server not found." }, "not_found", "Server not found."],
    ["fields converted to text", { kind: 404, message: null }, "404", "null"],
    ["message without kind", { message: "lost" }, "internal", "Unexpected error from the app backend."],
    ["kind without message", { kind: "ssh" }, "internal", "Unexpected error from the app backend."],
    ["bare text", "Command nope not found", "internal", "Command nope not found"],
    ["empty text", "", "internal", ""],
    ["runtime error", new TypeError("bridge gone"), "internal", "bridge gone"],
    ["number", 42, "internal", "Unexpected error from the app backend."],
    ["null", null, "internal", "Unexpected error from the app backend."],
    ["undefined", undefined, "internal", "Unexpected error from the app backend."],
    ["an ApiError again", new ApiError("conflict", "Already added."), "conflict", "Already added."],
  ];

  it.each(cases)("%s", (_name, reason, kind, message) => {
    const error = toApiError(reason);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe("ApiError");
    expect(error.kind).toBe(kind);
    expect(error.message).toBe(message);
  });
});

describe("errorMessage", () => {
  it.each([
    [new ApiError("validation", "Port must be between 1 and 65535."), "Port must be between 1 and 65535."],
    [new Error("plain"), "plain"],
    ["x", "x"],
    [42, "Unexpected error."],
    [null, "Unexpected error."],
    [{ message: "not an error" }, "Unexpected error."],
  ])("%o", (value, text) => {
    expect(errorMessage(value)).toBe(text);
  });
});

describe("invokeCommand", () => {
  it("sends the name with an empty object when there are no arguments and returns the result", async () => {
    const calls = installBridge(() => Promise.resolve({ version: "0.1.8" }));
    await expect(invokeCommand("get_app_info")).resolves.toEqual({ version: "0.1.8" });
    expect(calls).toEqual([{ command: "get_app_info", args: {} }]);
  });

  it("turns every rejection into an ApiError", async () => {
    installBridge(() => Promise.reject({ kind: "database", message: "Local database error: disk I/O error" }));
    await expect(invokeCommand("get_settings")).rejects.toMatchObject({
      name: "ApiError",
      kind: "database",
      message: "Local database error: disk I/O error",
    });

    installBridge((call) => Promise.reject(`Command ${call.command} not found`));
    const error = await invokeCommand("no_such_command").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ kind: "internal", message: "Command no_such_command not found" });
  });

  it("fails with the runtime's own message when the bridge is missing", async () => {
    const error = await invokeCommand("get_app_info").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).kind).toBe("internal");
    expect((error as ApiError).message).toMatch(/undefined/);
  });
});

describe("api", () => {
  const request = { id: "a1" };
  const table: Array<[string, (a: typeof api) => Promise<unknown>, string, Record<string, unknown>]> = [
    ["listAccounts", (a) => a.listAccounts(), "list_accounts", {}],
    ["testDizozToken", (a) => a.testDizozToken("t0k"), "test_dizoz_token", { token: "t0k" }],
    ["addAccount", (a) => a.addAccount(request as never), "add_account", { request }],
    ["updateAccount", (a) => a.updateAccount(request as never), "update_account", { request }],
    ["replaceAccountToken", (a) => a.replaceAccountToken(request as never), "replace_account_token", { request }],
    ["testAccountConnection", (a) => a.testAccountConnection("a1"), "test_account_connection", { id: "a1" }],
    ["disconnectAccount", (a) => a.disconnectAccount("a1"), "disconnect_account", { id: "a1" }],
    ["removeAccount", (a) => a.removeAccount(request as never), "remove_account", { request }],
    ["syncAccount", (a) => a.syncAccount("a1"), "sync_account", { id: "a1" }],
    ["syncAllAccounts", (a) => a.syncAllAccounts(), "sync_all_accounts", {}],
    ["listServers", (a) => a.listServers(), "list_servers", {}],
    ["getServer", (a) => a.getServer("s1"), "get_server", { id: "s1" }],
    ["getServerHistory", (a) => a.getServerHistory("s1"), "get_server_history", { id: "s1", limit: null }],
    ["getServerHistory 200", (a) => a.getServerHistory("s1", 200), "get_server_history", { id: "s1", limit: 200 }],
    [
      "setServerState",
      (a) => a.setServerState("s1", "archived"),
      "set_server_state",
      { id: "s1", dizozState: "archived" },
    ],
    ["deleteLocalServer", (a) => a.deleteLocalServer("s1"), "delete_local_server", { id: "s1" }],
    [
      "setServiceExpectation",
      (a) => a.setServiceExpectation("s1", "nginx", "ignored"),
      "set_service_expectation",
      { serverId: "s1", serviceKey: "nginx", expectation: "ignored" },
    ],
    ["getOverviewSummary", (a) => a.getOverviewSummary(), "get_overview_summary", {}],
    ["openDizozLink", (a) => a.openDizozLink("https://x/y"), "open_dizoz_link", { url: "https://x/y" }],
    ["scanSshProfiles", (a) => a.scanSshProfiles(), "scan_ssh_profiles", {}],
    ["listSshProfiles", (a) => a.listSshProfiles(), "list_ssh_profiles", {}],
    [
      "suggestSshMatches",
      (a) => a.suggestSshMatches(),
      "suggest_ssh_matches",
      { accountId: null, onlyUnconfigured: true },
    ],
    [
      "suggestSshMatches for one company",
      (a) => a.suggestSshMatches("a1", false),
      "suggest_ssh_matches",
      { accountId: "a1", onlyUnconfigured: false },
    ],
    ["saveServerSshConfig", (a) => a.saveServerSshConfig(request as never), "save_server_ssh_config", { request }],
    ["listConnectionProfiles", (a) => a.listConnectionProfiles(), "list_connection_profiles", {}],
    ["saveConnectionProfile", (a) => a.saveConnectionProfile(request as never), "save_connection_profile", { request }],
    ["deleteConnectionProfile", (a) => a.deleteConnectionProfile("p1"), "delete_connection_profile", { id: "p1" }],
    [
      "applyConnectionProfile",
      (a) => a.applyConnectionProfile(request as never),
      "apply_connection_profile",
      { request },
    ],
    ["listTerminalApps", (a) => a.listTerminalApps(), "list_terminal_apps", {}],
    ["openSshTerminal", (a) => a.openSshTerminal(["s1", "s2"]), "open_ssh_terminal", { serverIds: ["s1", "s2"] }],
    ["clearServerSshConfig", (a) => a.clearServerSshConfig("s1"), "clear_server_ssh_config", { serverId: "s1" }],
    ["testSshConnection", (a) => a.testSshConnection("s1"), "test_ssh_connection", { serverId: "s1" }],
    ["scanHostKey", (a) => a.scanHostKey("s1"), "scan_host_key", { serverId: "s1" }],
    [
      "trustHostKey",
      (a) => a.trustHostKey("s1", ["SHA256:abc"]),
      "trust_host_key",
      { serverId: "s1", fingerprints: ["SHA256:abc"] },
    ],
    ["checkServerHealth", (a) => a.checkServerHealth("s1"), "check_server_health", { serverId: "s1" }],
    ["checkSelectedHealth", (a) => a.checkSelectedHealth(["s1"]), "check_selected_health", { serverIds: ["s1"] }],
    ["checkCompanyHealth", (a) => a.checkCompanyHealth("a1"), "check_company_health", { accountId: "a1" }],
    ["checkAllHealth", (a) => a.checkAllHealth(), "check_all_health", {}],
    ["cancelHealthRun", (a) => a.cancelHealthRun("r1"), "cancel_health_run", { runId: "r1" }],
    ["getHealthRun", (a) => a.getHealthRun("r1"), "get_health_run", { runId: "r1" }],
    ["startLiveSession", (a) => a.startLiveSession("s1"), "start_live_session", { serverId: "s1" }],
    ["stopLiveSession", (a) => a.stopLiveSession("l1"), "stop_live_session", { sessionId: "l1" }],
    ["listHealthRuns", (a) => a.listHealthRuns(), "list_health_runs", { limit: null }],
    ["listHealthRuns 100", (a) => a.listHealthRuns(100), "list_health_runs", { limit: 100 }],
    ["getSettings", (a) => a.getSettings(), "get_settings", {}],
    ["saveSettings", (a) => a.saveSettings(request as never), "save_settings", { settings: request }],
    ["getAppInfo", (a) => a.getAppInfo(), "get_app_info", {}],
  ];

  it.each(table)("%s sends %s with its arguments", async (_name, call, command, args) => {
    const calls = installBridge(() => Promise.resolve(null));
    await call(api);
    expect(calls).toEqual([{ command, args }]);
  });

  it("has one method for each of the 44 commands", () => {
    expect(Object.keys(api)).toHaveLength(44);
    expect(new Set(table.map(([, , command]) => command)).size).toBe(44);
  });

  it("sends each command with its camelCase arguments", async () => {
    const calls = installBridge((call) => Promise.resolve(call.command === "save_settings" ? call.args.settings : {}));
    const settings = { concurrency: 4, theme: "dark" } as AppSettings;

    await api.getAppInfo();
    await api.getSettings();
    await expect(api.saveSettings(settings)).resolves.toBe(settings);

    expect(calls).toEqual([
      { command: "get_app_info", args: {} },
      { command: "get_settings", args: {} },
      { command: "save_settings", args: { settings } },
    ]);
  });
});
