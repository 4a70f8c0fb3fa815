import { useEffect, useSyncExternalStore } from "react";

import { isNativeShell } from "./shell";

export type ThemeChoice = "system" | "light" | "dark";

export const THEME_STORAGE_KEY = "cvn-theme";

export function asThemeChoice(value: unknown): ThemeChoice {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export function readStoredTheme(): ThemeChoice {
  try {
    return asThemeChoice(localStorage.getItem(THEME_STORAGE_KEY));
  } catch {
    return "system";
  }
}

function storeTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, choice);
  } catch {
    // The stored choice only matters for the next start.
  }
}

const darkQuery = "(prefers-color-scheme: dark)";

function systemIsDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(darkQuery).matches;
}

export function applyTheme(choice: ThemeChoice): void {
  const dark = choice === "dark" || (choice === "system" && systemIsDark());
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.dataset.theme = dark ? "dark" : "light";
}

export async function setWindowTheme(choice: ThemeChoice): Promise<void> {
  if (!isNativeShell()) return;
  try {
    // Loaded on first use: a plain browser never needs it.
    const { setTheme } = await import("./window");
    await setTheme(choice === "system" ? null : choice);
  } catch {
    // The window keeps following the system.
  }
}

export function useThemeSync(theme: string | undefined): void {
  useEffect(() => {
    if (theme === undefined) return;
    const choice = asThemeChoice(theme);
    storeTheme(choice);
    void setWindowTheme(choice);
    applyTheme(choice);
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(darkQuery);
    const follow = () => applyTheme(choice);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [theme]);
}

function appliedTheme(): "light" | "dark" {
  return document.documentElement.classList.contains("dark") ? "dark" : "light";
}

function watchAppliedTheme(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
  return () => observer.disconnect();
}

// The theme the page shows now, for parts drawn outside its styles (the toasts) that would
// otherwise follow the system instead of the user's choice.
export function useAppliedTheme(): "light" | "dark" {
  return useSyncExternalStore(watchAppliedTheme, appliedTheme, () => "light");
}
