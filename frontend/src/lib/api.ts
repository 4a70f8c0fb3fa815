import { shellBridge } from "./bridge";

// Every failure of a command, whatever shape it arrived in.
export class ApiError extends Error {
  readonly kind: string;

  constructor(kind: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.kind = kind;
  }
}

export function toApiError(reason: unknown): ApiError {
  if (typeof reason === "object" && reason !== null && "kind" in reason && "message" in reason) {
    return new ApiError(String(reason.kind), String(reason.message));
  }
  // The core answers with a bare text when it cannot build its error object.
  if (typeof reason === "string") return new ApiError("internal", reason);
  if (reason instanceof Error) return new ApiError("internal", reason.message);
  return new ApiError("internal", "Unexpected error from the app backend.");
}

export function errorMessage(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  return "Unexpected error.";
}

export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await shellBridge().invoke(command, args)) as T;
  } catch (reason) {
    throw toApiError(reason);
  }
}

export type AppInfo = {
  version: string;
  dataDir: string;
  databasePath: string;
  appKnownHostsPath: string;
  secretBackend: string;
  sshBinary: string;
  demoMode: boolean;
  platform: string;
};

export type Thresholds = {
  cpuWarning: number;
  cpuCritical: number;
  memoryWarning: number;
  memoryCritical: number;
  diskWarning: number;
  diskCritical: number;
  swapAdvisory: number;
  swapCritical: number | null;
  inodeWarning: number;
  inodeCritical: number;
  loadPerCoreAdvisory: number;
};

export type AppSettings = {
  thresholds: Thresholds;
  concurrency: number;
  staleAfterHours: number;
  sshConnectTimeoutSecs: number;
  sshCommandTimeoutSecs: number;
  theme: "system" | "light" | "dark";
  onboardingCompleted: boolean;
  autoCheckUpdates: boolean;
  preferredTerminal: string;
};

export type LoadedSettings = {
  settings: AppSettings;
  recoveredFromCorruption: boolean;
};

export const api = {
  getSettings: () => invokeCommand<LoadedSettings>("get_settings"),
  saveSettings: (settings: AppSettings) => invokeCommand<AppSettings>("save_settings", { settings }),
  getAppInfo: () => invokeCommand<AppInfo>("get_app_info"),
};
