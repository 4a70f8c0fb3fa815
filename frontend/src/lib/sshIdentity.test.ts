import { describe, expect, it } from "vitest";

import { aliasIdentityText } from "./sshIdentity";

describe("aliasIdentityText", () => {
  it.each([
    [{ identityFiles: [] }, "default keys"],
    [{ identityFiles: ["/k/a"] }, "/k/a"],
    [{ identityFiles: ["/k/a", "/k/b"] }, "/k/a, /k/b"],
    [{ identityFiles: ["/k/a", "/k/b", "/k/c"] }, "/k/a, /k/b +1"],
    [{ identityFiles: ["/k/a", "/k/b", "/k/c", "/k/d", "/k/e"], identitiesOnly: true }, "only /k/a, /k/b +3"],
    [{ identityFiles: ["/k/a"], identityAgent: "~/.1password/agent.sock" }, "/k/a · agent ~/.1password/agent.sock"],
  ])("%j reads %s", (alias, text) => {
    expect(aliasIdentityText(alias)).toBe(text);
  });
});
