import { describe, expect, it } from "vitest";

import { checkProfile, connectionProfileLabel, type ProfileForm } from "./profileModel";

const form: ProfileForm = {
  name: "Dizoz (agent)",
  username: "dizoz",
  port: "",
  identityFile: "",
  jumpHost: "",
  address: "public",
};

describe("connection profile rules", () => {
  it("an empty port and empty optional fields are sent as null, text trimmed", () => {
    expect(checkProfile({ ...form, name: "  Ops  ", username: " deploy ", port: " " })).toEqual({
      ok: true,
      value: { name: "Ops", username: "deploy", port: null, identityFile: null, jumpHost: null, address: "public" },
    });
    expect(
      checkProfile({ ...form, port: "2222", identityFile: "~/.ssh/id_ed25519", jumpHost: "ops@bastion:22" }),
    ).toMatchObject({
      ok: true,
      value: { port: 2222, identityFile: "~/.ssh/id_ed25519", jumpHost: "ops@bastion:22" },
    });
  });

  it.each<[Partial<ProfileForm>, string, string | RegExp]>([
    [{ name: "  " }, "name", "Give the profile a name."],
    [{ name: "x".repeat(61) }, "name", "Use at most 60 characters."],
    [{ username: "-oProxy" }, "username", "Letters, digits, '_', '-' and '.' only."],
    [{ username: "a b" }, "username", "Letters, digits, '_', '-' and '.' only."],
    [{ username: "u".repeat(65) }, "username", "Letters, digits, '_', '-' and '.' only."],
    [{ port: "0" }, "port", "1-65535"],
    [{ port: "70000" }, "port", "1-65535"],
    [{ port: "22.5" }, "port", "Enter a whole number."],
    [{ port: "ssh" }, "port", "Enter a number."],
    [{ identityFile: "id_rsa" }, "identityFile", "Use an absolute path or ~/…"],
    [{ identityFile: "-F/etc/passwd" }, "identityFile", "Use an absolute path or ~/…"],
    [{ jumpHost: "-oProxyCommand=x" }, "jumpHost", "Use [user@]host[:port] or a trusted alias."],
    [{ jumpHost: "bastion;rm" }, "jumpHost", "Use [user@]host[:port] or a trusted alias."],
  ])("%o fails %s", (change, field, message) => {
    const result = checkProfile({ ...form, ...change });
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.errors[field as keyof ProfileForm]).toMatch(message);
  });

  it.each([
    [{ username: "dizoz", address: "public", port: null }, "dizoz@<public IP>"],
    [{ username: null, address: "private", port: 2222 }, "<private IP>:2222"],
  ] as const)("label %o", (profile, label) => {
    expect(connectionProfileLabel(profile)).toBe(label);
  });
});
