// @vitest-environment happy-dom
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeShell, removeFakeShell } from "../test/fakeShell";
import { applyTheme, readStoredTheme, setWindowTheme, THEME_STORAGE_KEY, useAppliedTheme } from "./theme";

afterEach(() => {
  removeFakeShell();
  localStorage.clear();
});

describe("theme", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["Dark", "system"],
    ["", "system"],
  ])("a stored %o counts as %o", (stored, choice) => {
    localStorage.setItem(THEME_STORAGE_KEY, stored);
    expect(readStoredTheme()).toBe(choice);
  });

  it("applies dark and light to the root element", () => {
    applyTheme("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(document.documentElement.dataset.theme).toBe("dark");
    applyTheme("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("sets the window theme only inside the shell, clearing it for system", async () => {
    await setWindowTheme("dark"); // a plain browser: no bridge, nothing to call
    const shell = installFakeShell();
    shell.handle("shell:window.set_theme", () => null);
    await setWindowTheme("dark");
    await setWindowTheme("system");
    expect(shell.callsOf("shell:window.set_theme")).toEqual([{ theme: "dark" }, { theme: null }]);

    (globalThis as { __CVN_PREVIEW__?: boolean }).__CVN_PREVIEW__ = true;
    await setWindowTheme("light");
    expect(shell.callsOf("shell:window.set_theme")).toHaveLength(2);
  });

  it("ignores a window theme failure", async () => {
    installFakeShell();
    await expect(setWindowTheme("light")).resolves.toBeUndefined();
  });

  it("tells the theme the page shows, as it changes", async () => {
    applyTheme("light");
    const { result } = renderHook(() => useAppliedTheme());
    expect(result.current).toBe("light");
    act(() => applyTheme("dark"));
    await waitFor(() => expect(result.current).toBe("dark"));
    act(() => applyTheme("light"));
    await waitFor(() => expect(result.current).toBe("light"));
  });
});
