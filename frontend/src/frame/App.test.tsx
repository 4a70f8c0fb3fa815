// @vitest-environment happy-dom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeShell, removeFakeShell, type FakeShell } from "../test/fakeShell";
import { servers } from "../test/serverFixtures";
import { sampleSettings } from "../test/settingsFixture";
import { App } from "./App";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.handle("list_servers", () => servers(3));
  shell.handle("list_accounts", () => []);
  shell.handle("get_settings", () => sampleSettings);
});
afterEach(() => {
  cleanup();
  removeFakeShell();
  location.hash = "";
});

// Resolves with what `probe` saw inside the next hashchange event, after the app's own listeners.
function duringNextHashChange<T>(probe: () => T): Promise<T> {
  return new Promise((resolve) => window.addEventListener("hashchange", () => resolve(probe()), { once: true }));
}

describe("navigating to a page", () => {
  it.each([
    ["#/servers", 1],
    ["#/servers?q=web", 1],
    ["#/servers/s-1", 0],
    ["#/history", 0],
  ])("to %s asks for the server list %i time(s) before the router renders it", async (hash, expected) => {
    // A path no route matches: nothing on it asks for anything.
    location.hash = "#/nowhere";
    await act(async () => {
      render(<App />);
    });
    const before = shell.callsOf("list_servers").length;
    const seen = duringNextHashChange(() => shell.callsOf("list_servers").length - before);
    location.hash = hash;
    expect(await seen).toBe(expected);
  });
});
