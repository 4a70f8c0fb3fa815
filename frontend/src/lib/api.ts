import type { z } from "zod";

import type * as reply from "./apiSchemas";
import type { CommandName, ReplyOf } from "./apiSchemas";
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

// The replies' types come from the schemas the core's replies are checked against, as types only:
// the app itself never runs a schema over a reply.
type Of<Schema extends z.ZodType> = z.infer<Schema>;

export type HealthStatus = Of<typeof reply.healthStatus>;
export type ConnectivityState = Of<typeof reply.connectivityState>;
export type AccountStatus = Of<typeof reply.accountStatus>;
export type SyncStatus = Of<typeof reply.syncStatus>;
export type ServerState = Of<typeof reply.serverState>;
export type SshMode = Of<typeof reply.sshMode>;
export type HostKeyState = Of<typeof reply.hostKeyState>;
export type MatchConfidence = Of<typeof reply.matchConfidence>;
export type RunScope = Of<typeof reply.runScope>;
export type RunStatus = Of<typeof reply.runStatus>;
export type HealthErrorKind = Of<typeof reply.healthErrorKind>;
export type RuleLevel = Of<typeof reply.ruleLevel>;
export type ServiceState = Of<typeof reply.serviceState>;
export type ServiceExpectationValue = Of<typeof reply.serviceExpectation>;
export type ProfileAddress = Of<typeof reply.profileAddress>;
export type Theme = Of<typeof reply.theme>;

export type AppInfo = Of<typeof reply.appInfo>;
export type Thresholds = Of<typeof reply.thresholds>;
export type AppSettings = Of<typeof reply.appSettings>;
export type LoadedSettings = Of<typeof reply.loadedSettings>;
export type SyncCounts = Of<typeof reply.syncCounts>;
export type DizozAccount = Of<typeof reply.dizozAccount>;
export type TokenTestResult = Of<typeof reply.tokenTestResult>;
export type AccountSyncResult = Of<typeof reply.accountSyncResult>;
export type SshConfig = Of<typeof reply.sshConfig>;
export type ServerHealthSummary = Of<typeof reply.serverHealthSummary>;
export type SiteSummary = Of<typeof reply.siteSummary>;
export type ServerListItem = Of<typeof reply.serverListItem>;
export type EvaluationRule = Of<typeof reply.evaluationRule>;
export type Evaluation = Of<typeof reply.evaluation>;
export type HealthReport = Of<typeof reply.healthReport>;
export type ReportService = Of<typeof reply.reportService>;
export type ReportFilesystem = Of<typeof reply.reportFilesystem>;
export type HealthSampleRecord = Of<typeof reply.healthSample>;
export type HealthError = Of<typeof reply.healthError>;
export type ServerDetail = Of<typeof reply.serverDetail>;
export type ServerHistory = Of<typeof reply.serverHistory>;
export type StatusCounts = Of<typeof reply.statusCounts>;
export type HealthRun = Of<typeof reply.healthRun>;
export type HealthRunWithErrors = Of<typeof reply.healthRunWithErrors>;
export type OverviewSummary = Of<typeof reply.overviewSummary>;
export type SshProfile = Of<typeof reply.sshProfile>;
export type SshMatchCandidate = Of<typeof reply.sshMatchCandidate>;
export type ServerMatchSuggestion = Of<typeof reply.serverMatchSuggestion>;
export type ConnectionProfile = Of<typeof reply.connectionProfile>;
export type ApplyConnectionProfileResult = Of<typeof reply.applyConnectionProfileResult>;
export type TerminalAppEntry = Of<typeof reply.terminalAppEntry>;
export type EffectiveSshConfig = Of<typeof reply.effectiveSshConfig>;
export type SshTestResult = Of<typeof reply.sshTestResult>;
export type HostKeyScan = Of<typeof reply.hostKeyScan>;
export type LiveSessionInfo = Of<typeof reply.liveSessionInfo>;

export type AddAccountRequest = {
  displayName: string;
  color: string | null;
  token: string;
  allowDuplicateIdentity: boolean;
};
export type UpdateAccountRequest = { id: string; displayName: string; color: string | null };
export type ReplaceAccountTokenRequest = { id: string; token: string; allowIdentityChange: boolean };
export type RemoveAccountRequest = { id: string; deleteData: boolean };
// Only the chosen mode's fields are sent.
export type SaveSshConfigRequest = {
  serverId: string;
  mode: SshMode;
  connectionProfileId?: string | null;
  profileAlias?: string | null;
  host?: string | null;
  port?: number | null;
  username?: string | null;
  identityFile?: string | null;
  useAgent?: boolean;
  jumpHost?: string | null;
  matchConfidence?: Of<typeof reply.storedMatchConfidence> | null;
};
export type SaveConnectionProfileRequest = {
  id: string | null;
  name: string;
  username: string | null;
  port: number | null;
  identityFile: string | null;
  jumpHost: string | null;
  address: ProfileAddress;
};
export type ApplyConnectionProfileRequest = { profileId: string; accountId: string | null; overwrite: boolean };

// A command of the core, answered with the type its reply schema names.
function command<C extends CommandName>(name: C, args: Record<string, unknown> = {}): Promise<ReplyOf<C>> {
  return invokeCommand<ReplyOf<C>>(name, args);
}

export const api = {
  listAccounts: () => command("list_accounts"),
  testDizozToken: (token: string) => command("test_dizoz_token", { token }),
  addAccount: (request: AddAccountRequest) => command("add_account", { request }),
  updateAccount: (request: UpdateAccountRequest) => command("update_account", { request }),
  replaceAccountToken: (request: ReplaceAccountTokenRequest) => command("replace_account_token", { request }),
  testAccountConnection: (id: string) => command("test_account_connection", { id }),
  disconnectAccount: (id: string) => command("disconnect_account", { id }),
  removeAccount: (request: RemoveAccountRequest) => command("remove_account", { request }),
  syncAccount: (id: string) => command("sync_account", { id }),
  syncAllAccounts: () => command("sync_all_accounts"),

  listServers: () => command("list_servers"),
  getServer: (id: string) => command("get_server", { id }),
  getServerHistory: (id: string, limit?: number) => command("get_server_history", { id, limit: limit ?? null }),
  setServerState: (id: string, dizozState: ServerState) => command("set_server_state", { id, dizozState }),
  deleteLocalServer: (id: string) => command("delete_local_server", { id }),
  setServiceExpectation: (serverId: string, serviceKey: string, expectation: ServiceExpectationValue) =>
    command("set_service_expectation", { serverId, serviceKey, expectation }),
  getOverviewSummary: () => command("get_overview_summary"),
  openDizozLink: (url: string) => command("open_dizoz_link", { url }),

  scanSshProfiles: () => command("scan_ssh_profiles"),
  listSshProfiles: () => command("list_ssh_profiles"),
  suggestSshMatches: (accountId?: string | null, onlyUnconfigured?: boolean) =>
    command("suggest_ssh_matches", {
      accountId: accountId ?? null,
      onlyUnconfigured: onlyUnconfigured ?? true,
    }),
  saveServerSshConfig: (request: SaveSshConfigRequest) => command("save_server_ssh_config", { request }),
  listConnectionProfiles: () => command("list_connection_profiles"),
  saveConnectionProfile: (request: SaveConnectionProfileRequest) => command("save_connection_profile", { request }),
  deleteConnectionProfile: (id: string) => command("delete_connection_profile", { id }),
  applyConnectionProfile: (request: ApplyConnectionProfileRequest) => command("apply_connection_profile", { request }),
  listTerminalApps: () => command("list_terminal_apps"),
  openSshTerminal: (serverIds: string[]) => command("open_ssh_terminal", { serverIds }),
  clearServerSshConfig: (serverId: string) => command("clear_server_ssh_config", { serverId }),
  testSshConnection: (serverId: string) => command("test_ssh_connection", { serverId }),
  scanHostKey: (serverId: string) => command("scan_host_key", { serverId }),
  trustHostKey: (serverId: string, fingerprints: string[]) => command("trust_host_key", { serverId, fingerprints }),

  checkServerHealth: (serverId: string) => command("check_server_health", { serverId }),
  checkSelectedHealth: (serverIds: string[]) => command("check_selected_health", { serverIds }),
  checkCompanyHealth: (accountId: string) => command("check_company_health", { accountId }),
  checkAllHealth: () => command("check_all_health"),
  cancelHealthRun: (runId: string) => command("cancel_health_run", { runId }),
  getHealthRun: (runId: string) => command("get_health_run", { runId }),
  startLiveSession: (serverId: string) => command("start_live_session", { serverId }),
  stopLiveSession: (sessionId: string) => command("stop_live_session", { sessionId }),
  listHealthRuns: (limit?: number) => command("list_health_runs", { limit: limit ?? null }),

  getSettings: () => command("get_settings"),
  saveSettings: (settings: AppSettings) => command("save_settings", { settings }),
  getAppInfo: () => command("get_app_info"),
};
