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

export type HealthStatus = "healthy" | "warning" | "critical" | "unreachable" | "unknown";

export type ConnectivityState =
  | "not_configured"
  | "configured_untested"
  | "connected"
  | "authentication_failed"
  | "host_key_unknown"
  | "host_key_mismatch"
  | "unreachable"
  | "timed_out"
  | "proxy_failure"
  | "dns_failure"
  | "unsupported_configuration"
  | "error";

export type SyncCounts = {
  organizations: number;
  added: number;
  updated: number;
  unchanged: number;
  markedMissing: number;
  restored: number;
  sitesImported: number;
};

export type DizozAccount = {
  id: string;
  displayName: string;
  color: string | null;
  icon: string | null;
  tokenHint: string | null;
  dizozUserEmail: string | null;
  dizozUserName: string | null;
  status: string;
  lastSyncAt: string | null;
  lastSyncStatus: string | null;
  lastSyncError: string | null;
  serverCount: number;
  activeServerCount: number;
  configuredSshCount: number;
  lastHealthCheckAt: string | null;
  [field: string]: unknown;
};

export type TokenTestResult = {
  ok: boolean;
  userName: string | null;
  userEmail: string | null;
  organizations: string[];
  existingAccountName: string | null;
  message: string;
};

export type AddAccountRequest = {
  displayName: string;
  color: string | null;
  token: string;
  allowDuplicateIdentity: boolean;
};
export type UpdateAccountRequest = { id: string; displayName: string; color: string | null };
export type ReplaceAccountTokenRequest = { id: string; token: string; allowIdentityChange: boolean };
export type RemoveAccountRequest = { id: string; deleteData: boolean };

export type AccountSyncResult = {
  accountId: string;
  accountName: string;
  status: "success" | "partial" | "failed";
  counts: SyncCounts;
  errors: string[];
  [field: string]: unknown;
};

export type SshConfig = {
  host: string | null;
  username: string | null;
  profileAlias: string | null;
  connectionProfileName: string | null;
  connectivityState: ConnectivityState;
  mode?: "alias" | "manual" | "profile";
  connectionProfileId?: string | null;
  port?: number | null;
  identityFile?: string | null;
  jumpHost?: string | null;
  hostKeyState?: string;
  lastTestAt?: string | null;
  lastTestLatencyMs?: number | null;
  lastTestError?: string | null;
  updatedAt?: string;
  [field: string]: unknown;
};

export type ServerHealthSummary = {
  status: HealthStatus;
  stale: boolean;
  neverChecked: boolean;
  lastCheckedAt: string | null;
  lastSuccessAt: string | null;
  lastAttemptSuccessful: boolean | null;
  lastErrorKind: string | null;
  lastError: string | null;
  cpuPercent: number | null;
  memPercent: number | null;
  rootPercent: number | null;
  uptimeSeconds: number | null;
  load1: number | null;
  cpuCount: number | null;
  summary: string;
};

export type SiteSummary = { name: string; status: string; aliases: string[] };

export type ServerListItem = {
  id: string;
  accountId: string;
  name: string;
  ipAddress: string | null;
  privateIpAddress: string | null;
  provider: string | null;
  region: string | null;
  sites: SiteSummary[];
  dizozState: "active" | "missing" | "archived";
  revoked: boolean;
  isReady: boolean;
  accountName: string;
  accountColor: string | null;
  ssh: SshConfig | null;
  health: ServerHealthSummary;
  [field: string]: unknown;
};

export type ServerDetail = {
  item: ServerListItem;
  latestSample: unknown;
  latestSuccessfulSample: unknown;
  expectations: Array<{ serviceKey: string; expectation: ServiceExpectationValue }>;
  effectiveExpectations: Array<{ serviceKey: string; expectation: ServiceExpectationValue }>;
  dizozUrl: string | null;
};
export type HealthSampleRecord = {
  id: string;
  sampledAt: string;
  successful: boolean;
  status: HealthStatus;
  isDemo: boolean;
  cpuPercent: number | null;
  memPercent: number | null;
  rootPercent: number | null;
  durationMs: number | null;
  sshLatencyMs: number | null;
  [field: string]: unknown;
};
export type ServerHistory = { successful: HealthSampleRecord[]; failures: HealthError[] };

export type StatusCounts = {
  healthy: number;
  warning: number;
  critical: number;
  unreachable: number;
  unknown: number;
  stale: number;
};

export type HealthRun = {
  id: string;
  scope: string;
  scopeRef: string | null;
  startedAt: string;
  finishedAt: string | null;
  requested: number;
  completed: number;
  succeeded: number;
  failed: number;
  cancelled: number;
  skipped: number;
  status: "running" | "completed" | "cancelled" | "interrupted";
  isDemo: boolean;
  // Only this session knows it: why some of the run's readings or its end could not be stored.
  storageError?: string;
};

export type OverviewSummary = {
  totalServers: number;
  activeServers: number;
  missingServers: number;
  configuredSsh: number;
  neverChecked: number;
  revokedHidden: number;
  counts: StatusCounts;
  lastCheckAt: string | null;
  accounts: number;
  activeRun: HealthRun | null;
  demoMode: boolean;
};

export type ServiceExpectationValue = "required" | "ignored" | "auto";

export type SshProfile = {
  alias: string;
  resolveError?: string | null;
  effectiveHost?: string | null;
  effectiveUser?: string | null;
  effectivePort?: number | null;
  identityFiles?: string[];
  proxyJump?: string | null;
  [field: string]: unknown;
};
export type MatchConfidence = "high" | "medium" | "low";
export type SshMatchCandidate = {
  alias: string;
  confidence: MatchConfidence;
  reasons: string[];
  warnings: string[];
  effectiveHost: string | null;
  effectiveUser: string | null;
  effectivePort: number | null;
  identityFiles: string[];
  proxyJump: string | null;
  [field: string]: unknown;
};
export type ServerMatchSuggestion = {
  serverId: string;
  serverName: string;
  candidates: SshMatchCandidate[];
  best: SshMatchCandidate | null;
  ambiguous: boolean;
};
export type SaveSshConfigRequest = { serverId: string; [field: string]: unknown };
export type ConnectionProfile = {
  id: string;
  name: string;
  username: string | null;
  port: number | null;
  address: "public" | "private";
  identityFile: string | null;
  jumpHost: string | null;
  usageCount: number;
  [field: string]: unknown;
};
export type SaveConnectionProfileRequest = { id: string | null; name: string; [field: string]: unknown };
export type ApplyConnectionProfileRequest = { profileId: string; accountId: string | null; overwrite: boolean };
export type ApplyConnectionProfileResult = {
  applied: number;
  skippedAlreadyConfigured: number;
  skippedNoAddress: string[];
};
export type TerminalAppEntry = { id: string; name: string; installed: boolean };
export type EffectiveSshConfig = {
  hostname: string | null;
  user: string | null;
  port: number | null;
  proxyJump: string | null;
  [field: string]: unknown;
};
export type SshTestResult = {
  state: ConnectivityState;
  ok: boolean;
  latencyMs: number | null;
  message: string;
  hint: string | null;
  detail: string | null;
  effective: EffectiveSshConfig | null;
};
export type HostKeyScan = {
  knownHostsName: string;
  hostname: string;
  port: number;
  keys: Array<{ keyType: string; fingerprint: string }>;
  alreadyKnownIn: string[];
};
export type HealthError = {
  id: string;
  runId: string | null;
  sampleId: string | null;
  serverId: string;
  occurredAt: string;
  kind: string;
  detail: string;
};
export type HealthRunWithErrors = { run: HealthRun; errors: HealthError[] };
export type LiveSessionInfo = { sessionId: string; [field: string]: unknown };

export const api = {
  listAccounts: () => invokeCommand<DizozAccount[]>("list_accounts"),
  testDizozToken: (token: string) => invokeCommand<TokenTestResult>("test_dizoz_token", { token }),
  addAccount: (request: AddAccountRequest) => invokeCommand<DizozAccount>("add_account", { request }),
  updateAccount: (request: UpdateAccountRequest) => invokeCommand<DizozAccount>("update_account", { request }),
  replaceAccountToken: (request: ReplaceAccountTokenRequest) =>
    invokeCommand<unknown>("replace_account_token", { request }),
  testAccountConnection: (id: string) => invokeCommand<TokenTestResult>("test_account_connection", { id }),
  disconnectAccount: (id: string) => invokeCommand<unknown>("disconnect_account", { id }),
  removeAccount: (request: RemoveAccountRequest) => invokeCommand<unknown>("remove_account", { request }),
  syncAccount: (id: string) => invokeCommand<AccountSyncResult>("sync_account", { id }),
  syncAllAccounts: () => invokeCommand<AccountSyncResult[]>("sync_all_accounts"),

  listServers: () => invokeCommand<ServerListItem[]>("list_servers"),
  getServer: (id: string) => invokeCommand<ServerDetail>("get_server", { id }),
  getServerHistory: (id: string, limit?: number) =>
    invokeCommand<ServerHistory>("get_server_history", { id, limit: limit ?? null }),
  setServerState: (id: string, dizozState: string) => invokeCommand<unknown>("set_server_state", { id, dizozState }),
  deleteLocalServer: (id: string) => invokeCommand<unknown>("delete_local_server", { id }),
  setServiceExpectation: (serverId: string, serviceKey: string, expectation: ServiceExpectationValue) =>
    invokeCommand<unknown>("set_service_expectation", { serverId, serviceKey, expectation }),
  getOverviewSummary: () => invokeCommand<OverviewSummary>("get_overview_summary"),
  openDizozLink: (url: string) => invokeCommand<unknown>("open_dizoz_link", { url }),

  scanSshProfiles: () => invokeCommand<SshProfile[]>("scan_ssh_profiles"),
  listSshProfiles: () => invokeCommand<SshProfile[]>("list_ssh_profiles"),
  suggestSshMatches: (accountId?: string | null, onlyUnconfigured?: boolean) =>
    invokeCommand<ServerMatchSuggestion[]>("suggest_ssh_matches", {
      accountId: accountId ?? null,
      onlyUnconfigured: onlyUnconfigured ?? true,
    }),
  saveServerSshConfig: (request: SaveSshConfigRequest) =>
    invokeCommand<SshConfig>("save_server_ssh_config", { request }),
  listConnectionProfiles: () => invokeCommand<ConnectionProfile[]>("list_connection_profiles"),
  saveConnectionProfile: (request: SaveConnectionProfileRequest) =>
    invokeCommand<ConnectionProfile>("save_connection_profile", { request }),
  deleteConnectionProfile: (id: string) => invokeCommand<number>("delete_connection_profile", { id }),
  applyConnectionProfile: (request: ApplyConnectionProfileRequest) =>
    invokeCommand<ApplyConnectionProfileResult>("apply_connection_profile", { request }),
  listTerminalApps: () => invokeCommand<TerminalAppEntry[]>("list_terminal_apps"),
  openSshTerminal: (serverIds: string[]) => invokeCommand<number>("open_ssh_terminal", { serverIds }),
  clearServerSshConfig: (serverId: string) => invokeCommand<unknown>("clear_server_ssh_config", { serverId }),
  testSshConnection: (serverId: string) => invokeCommand<SshTestResult>("test_ssh_connection", { serverId }),
  scanHostKey: (serverId: string) => invokeCommand<HostKeyScan>("scan_host_key", { serverId }),
  trustHostKey: (serverId: string, fingerprints: string[]) =>
    invokeCommand<unknown>("trust_host_key", { serverId, fingerprints }),

  checkServerHealth: (serverId: string) => invokeCommand<HealthRun>("check_server_health", { serverId }),
  checkSelectedHealth: (serverIds: string[]) => invokeCommand<HealthRun>("check_selected_health", { serverIds }),
  checkCompanyHealth: (accountId: string) => invokeCommand<HealthRun>("check_company_health", { accountId }),
  checkAllHealth: () => invokeCommand<HealthRun>("check_all_health"),
  cancelHealthRun: (runId: string) => invokeCommand<unknown>("cancel_health_run", { runId }),
  getHealthRun: (runId: string) => invokeCommand<HealthRunWithErrors>("get_health_run", { runId }),
  startLiveSession: (serverId: string) => invokeCommand<LiveSessionInfo>("start_live_session", { serverId }),
  stopLiveSession: (sessionId: string) => invokeCommand<unknown>("stop_live_session", { sessionId }),
  listHealthRuns: (limit?: number) => invokeCommand<HealthRun[]>("list_health_runs", { limit: limit ?? null }),

  getSettings: () => invokeCommand<LoadedSettings>("get_settings"),
  saveSettings: (settings: AppSettings) => invokeCommand<AppSettings>("save_settings", { settings }),
  getAppInfo: () => invokeCommand<AppInfo>("get_app_info"),
};
