import type { AppSettings } from "../lib/api";

// A complete set of settings, changed per test.
export function sampleSettings(
  change: Partial<AppSettings> = {},
  thresholds: Partial<AppSettings["thresholds"]> = {},
): AppSettings {
  return {
    thresholds: {
      cpuWarning: 80,
      cpuCritical: 95,
      memoryWarning: 80,
      memoryCritical: 95,
      diskWarning: 80,
      diskCritical: 90,
      swapAdvisory: 50,
      swapCritical: null,
      inodeWarning: 80,
      inodeCritical: 95,
      loadPerCoreAdvisory: 1.5,
      ...thresholds,
    },
    concurrency: 4,
    staleAfterHours: 24,
    sshConnectTimeoutSecs: 10,
    sshCommandTimeoutSecs: 30,
    theme: "system",
    onboardingCompleted: true,
    autoCheckUpdates: true,
    preferredTerminal: "gnome-terminal",
    ...change,
  };
}
