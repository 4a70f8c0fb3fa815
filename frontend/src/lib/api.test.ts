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
