import { describe, expect, it } from "vitest";

import type { SshConfig } from "../../../lib/api";
import { sampleServer } from "../../../test/serverFixture";
import { sshConfig } from "../../../test/serverFixtures";
import { initialSshForm, sshSaveRequest, type SshFieldErrors, type SshForm } from "./sshForm";

const manual = (change: Partial<SshForm> = {}): SshForm => ({
  mode: "manual",
  profileId: "",
  alias: "",
  host: "203.0.113.7",
  port: "22",
  username: "dizoz",
  identityFile: "",
  jumpHost: "",
  ...change,
});

function errorsOf(form: SshForm): SshFieldErrors {
  const checked = sshSaveRequest("srv-1", form);
  return checked.ok ? {} : checked.errors;
}

describe("SSH form rules", () => {
  it.each<[string, Partial<SshForm>, keyof SshFieldErrors, string | RegExp | undefined]>([
    ["empty host", { host: "   " }, "host", "Enter a hostname or IP."],
    ["label ending with an underscore", { host: "web_.example.com" }, "host", "Enter a valid hostname or IP address."],
    ["label starting with a dash", { host: "-web.example.com" }, "host", "Enter a valid hostname or IP address."],
    [
      "label over 63 characters",
      { host: `${"a".repeat(64)}.example.com` },
      "host",
      "Enter a valid hostname or IP address.",
    ],
    ["host with a space inside", { host: "web 1" }, "host", "Enter a valid hostname or IP address."],
    ["colon but not IPv6", { host: "web:22" }, "host", "Enter a valid hostname or IP address."],
    ["one-sided bracket", { host: "[2001:db8::1" }, "host", "Enter a valid hostname or IP address."],
    ["bare IPv6", { host: "2001:db8::1" }, "host", undefined],
    ["bracketed IPv6", { host: "[2001:db8::1]" }, "host", undefined],
    ["host name with final dot and inner underscore", { host: " web_1.example.com. " }, "host", undefined],
    ["port 0", { port: "0" }, "port", "Enter at least 1."],
    ["empty port counts as 0", { port: "" }, "port", "Enter at least 1."],
    ["port above range", { port: "65536" }, "port", "Enter at most 65535."],
    ["letters as port", { port: "ssh" }, "port", "Enter a number."],
    ["fractional port", { port: "22.5" }, "port", "Enter a whole number."],
    ["user starting with a dash", { username: "-dizoz" }, "username", "Letters, digits, '_', '-' and '.' only."],
    ["user with a space", { username: "di zoz" }, "username", "Letters, digits, '_', '-' and '.' only."],
    ["user of 65 characters", { username: "a".repeat(65) }, "username", "Letters, digits, '_', '-' and '.' only."],
    ["empty user", { username: "  " }, "username", undefined],
    ["bare identity file name", { identityFile: "id_ed25519" }, "identityFile", "Use an absolute path or ~/…"],
    [
      "identity file starting with a dash fails the first rule",
      { identityFile: "-oProxyCommand=x" },
      "identityFile",
      "Use an absolute path or ~/…",
    ],
    ["identity under home", { identityFile: "~/.ssh/id_ed25519" }, "identityFile", undefined],
    ["jump host starting with a dash", { jumpHost: "-J" }, "jumpHost", "Use [user@]host[:port] or a trusted alias."],
    ["jump host with a space", { jumpHost: "bastion x" }, "jumpHost", "Use [user@]host[:port] or a trusted alias."],
    ["jump chain", { jumpHost: "ops@bastion:2222,[2001:db8::1]" }, "jumpHost", undefined],
  ])("%s", (_name, change, field, expected) => {
    const message = errorsOf(manual(change))[field];
    if (expected === undefined) expect(message).toBeUndefined();
    else if (typeof expected === "string") expect(message).toBe(expected);
    else expect(message).toMatch(expected);
  });

  it("numeric messages differ per rule and name their bound", () => {
    const messages = ["ssh", "22.5", "0", "70000"].map((port) => errorsOf(manual({ port })).port);
    expect(new Set(messages).size).toBe(4);
    expect(messages[2]).toContain("1");
    expect(messages[3]).toContain("65535");
  });

  it("every failing manual field gets its message at once", () => {
    expect(
      Object.keys(errorsOf(manual({ host: "", port: "x", username: "-", identityFile: "k", jumpHost: "-" }))).sort(),
    ).toEqual(["host", "identityFile", "jumpHost", "port", "username"]);
  });

  it.each<[string, string, string | undefined]>([
    ["empty", "  ", "Choose an SSH Host alias."],
    [
      "leading dash",
      "-web",
      "Aliases may contain letters, digits, '.', '_', '-', '+', '@', ':' and must not start with '-'.",
    ],
    [
      "slash inside",
      "web/prod",
      "Aliases may contain letters, digits, '.', '_', '-', '+', '@', ':' and must not start with '-'.",
    ],
    ["allowed punctuation", "ops@web-1.prod+a:b_c", undefined],
  ])("alias %s", (_name, alias, expected) => {
    expect(errorsOf({ ...manual(), mode: "alias", alias, host: "" }).alias).toBe(expected);
  });

  it("only the chosen mode is checked", () => {
    const broken = manual({ host: "", port: "x", alias: "" });
    expect(sshSaveRequest("srv-1", { ...broken, mode: "alias", alias: "web" }).ok).toBe(true);
    expect(errorsOf({ ...broken, mode: "profile" })).toEqual({ profile: "Choose a shared connection profile." });
    expect(sshSaveRequest("srv-1", { ...broken, mode: "profile", profileId: "p-1" }).ok).toBe(true);
  });
});

describe("SSH save requests", () => {
  it.each<[string, SshForm, Record<string, unknown>]>([
    [
      "profile",
      { ...manual(), mode: "profile", profileId: "p-1", alias: "ignored" },
      { serverId: "srv-1", mode: "profile", connectionProfileId: "p-1" },
    ],
    [
      "alias",
      { ...manual(), mode: "alias", alias: "  web-prod  " },
      { serverId: "srv-1", mode: "alias", profileAlias: "web-prod", matchConfidence: "manual" },
    ],
    [
      "manual with blanks",
      manual({ host: " db.example.com ", port: "2222", username: " root ", identityFile: "  ", jumpHost: "" }),
      {
        serverId: "srv-1",
        mode: "manual",
        host: "db.example.com",
        port: 2222,
        username: "root",
        identityFile: null,
        jumpHost: null,
        useAgent: true,
        matchConfidence: "manual",
      },
    ],
    [
      "manual with every field",
      manual({ username: "", identityFile: " ~/.ssh/ops ", jumpHost: " ops@bastion:22 " }),
      {
        serverId: "srv-1",
        mode: "manual",
        host: "203.0.113.7",
        port: 22,
        username: null,
        identityFile: "~/.ssh/ops",
        jumpHost: "ops@bastion:22",
        useAgent: true,
        matchConfidence: "manual",
      },
    ],
  ])("%s", (_name, form, request) => {
    expect(sshSaveRequest("srv-1", form)).toEqual({ ok: true, request });
  });
});

describe("initial SSH form", () => {
  const stored: SshConfig = sshConfig("srv-1", {
    mode: "manual",
    host: "10.0.0.9",
    port: 2200,
    username: "ops",
    identityFile: "~/.ssh/ops",
    jumpHost: "bastion",
  });

  it.each<[string, Parameters<typeof sampleServer>[0], SshConfig | null, Partial<SshForm>]>([
    [
      "no settings: alias mode, public IP, Dizoz port, dizoz user",
      { ipAddress: "203.0.113.7", sshPort: 2022 },
      null,
      {
        mode: "alias",
        host: "203.0.113.7",
        port: "2022",
        username: "dizoz",
        alias: "",
        profileId: "",
        identityFile: "",
        jumpHost: "",
      },
    ],
    [
      "no settings, private IP only, no Dizoz port",
      { ipAddress: null, privateIpAddress: "10.1.0.4" },
      null,
      { host: "10.1.0.4", port: "22" },
    ],
    ["no address at all", { ipAddress: null, privateIpAddress: null }, null, { host: "" }],
    [
      "stored values win",
      { ipAddress: "203.0.113.7", sshPort: 2022 },
      stored,
      {
        mode: "manual",
        host: "10.0.0.9",
        port: "2200",
        username: "ops",
        identityFile: "~/.ssh/ops",
        jumpHost: "bastion",
      },
    ],
    [
      "stored alias without host or port",
      { ipAddress: "203.0.113.7" },
      { ...stored, mode: "alias", profileAlias: "web", host: null, port: null, username: null },
      {
        mode: "alias",
        alias: "web",
        host: "203.0.113.7",
        port: "22",
        username: "dizoz",
      },
    ],
  ])("%s", (_name, server, ssh, expected) => {
    expect(initialSshForm(sampleServer({ ssh, ...server }), ssh)).toMatchObject(expected);
  });
});
