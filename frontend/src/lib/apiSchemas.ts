import { z } from "zod";

// Every reply of the core, key for key and word for word as its writers send them. The interface's
// types are inferred from these (lib/api.ts imports them as types only, so the app never runs them);
// the reply check runs every command of the core against them.

const text = z.string();
const optText = text.nullable();
const whole = z.number().int();
const optWhole = whole.nullable();
const figure = z.number();
const optFigure = figure.nullable();
const optFlag = z.boolean().nullable();
const texts = z.array(text);

// ---- words ----

export const healthStatus = z.enum(["healthy", "warning", "critical", "unreachable", "unknown"]);
export const connectivityState = z.enum([
  "not_configured",
  "configured_untested",
  "connected",
  "authentication_failed",
  "host_key_unknown",
  "host_key_mismatch",
  "unreachable",
  "timed_out",
  "proxy_failure",
  "dns_failure",
  "unsupported_configuration",
  "error",
]);
export const errorKind = z.enum([
  "validation",
  "not_found",
  "conflict",
  "secret_store",
  "dizoz_auth",
  "dizoz_rate_limited",
  "dizoz_api",
  "network",
  "ssh",
  "database",
  "cancelled",
  "internal",
]);
export const accountStatus = z.enum(["pending", "active", "auth_failed", "error", "disconnected"]);
export const syncStatus = z.enum(["success", "partial", "failed"]);
export const serverState = z.enum(["active", "missing", "archived"]);
export const sshMode = z.enum(["alias", "manual", "profile"]);
export const hostKeyState = z.enum(["unknown", "trusted", "untrusted", "mismatch"]);
export const matchConfidence = z.enum(["high", "medium", "low"]);
// What a saved setting records of how it was chosen: a match's confidence, or by hand.
export const storedMatchConfidence = z.enum(["high", "medium", "low", "manual"]);
export const runScope = z.enum(["server", "selected", "company", "all"]);
export const runStatus = z.enum(["running", "completed", "cancelled", "interrupted"]);
export const healthErrorKind = z.enum([
  "timed_out",
  "connection_refused",
  "unreachable",
  "connection_closed",
  "authentication_failed",
  "host_key_unknown",
  "host_key_mismatch",
  "host_key_revoked",
  "dns_failure",
  "proxy_failure",
  "unsupported_configuration",
  "configuration",
  "ssh_error",
  "ssh_unavailable",
  "remote_error",
  "collector_timeout",
  "collector_parse",
  "collector_no_output",
  "collector_version",
  "storage_failed",
]);
export const ruleLevel = z.enum(["ok", "info", "advisory", "warning", "critical"]);
export const serviceState = z.enum(["running", "stopped", "failed", "not_installed", "unknown", "permission_denied"]);
// "auto" is no stored choice: the server's type decides.
export const serviceExpectation = z.enum(["required", "ignored", "auto"]);
export const storedServiceExpectation = z.enum(["required", "ignored"]);
export const profileAddress = z.enum(["public", "private"]);
export const theme = z.enum(["system", "light", "dark"]);

// ---- records ----

export const syncCounts = z.strictObject({
  organizations: whole,
  added: whole,
  updated: whole,
  unchanged: whole,
  markedMissing: whole,
  restored: whole,
  sitesImported: whole,
});

export const dizozAccount = z.strictObject({
  id: text,
  displayName: text,
  color: optText,
  icon: optText,
  tokenHint: optText,
  dizozUserId: optText,
  dizozUserEmail: optText,
  dizozUserName: optText,
  status: accountStatus,
  lastSyncAt: optText,
  lastSyncStatus: syncStatus.nullable(),
  lastSyncError: optText,
  lastSyncCounts: syncCounts.nullable(),
  serverCount: whole,
  activeServerCount: whole,
  configuredSshCount: whole,
  lastHealthCheckAt: optText,
  createdAt: text,
  updatedAt: text,
});

export const tokenTestResult = z.strictObject({
  ok: z.boolean(),
  userName: optText,
  userEmail: optText,
  organizations: texts,
  existingAccountName: optText,
  message: text,
});

export const accountSyncResult = z.strictObject({
  accountId: text,
  accountName: text,
  status: syncStatus,
  counts: syncCounts,
  errors: texts,
});

export const thresholds = z.strictObject({
  cpuWarning: figure,
  cpuCritical: figure,
  memoryWarning: figure,
  memoryCritical: figure,
  diskWarning: figure,
  diskCritical: figure,
  swapAdvisory: figure,
  swapCritical: optFigure,
  inodeWarning: figure,
  inodeCritical: figure,
  loadPerCoreAdvisory: figure,
});

export const appSettings = z.strictObject({
  thresholds,
  concurrency: whole,
  staleAfterHours: whole,
  sshConnectTimeoutSecs: whole,
  sshCommandTimeoutSecs: whole,
  theme,
  onboardingCompleted: z.boolean(),
  autoCheckUpdates: z.boolean(),
  preferredTerminal: text,
});

export const loadedSettings = z.strictObject({ settings: appSettings, recoveredFromCorruption: z.boolean() });

export const appInfo = z.strictObject({
  version: text,
  dataDir: text,
  databasePath: text,
  appKnownHostsPath: text,
  secretBackend: text,
  sshBinary: text,
  demoMode: z.boolean(),
  platform: z.literal("linux"),
});

// A site's status is Dizoz's own word, passed on as it came.
export const siteSummary = z.strictObject({ name: text, status: optText, aliases: texts });

export const sshConfig = z.strictObject({
  serverId: text,
  mode: sshMode,
  profileAlias: optText,
  host: optText,
  port: optWhole,
  username: optText,
  identityFile: optText,
  useAgent: z.boolean(),
  jumpHost: optText,
  matchConfidence: storedMatchConfidence.nullable(),
  connectivityState,
  lastTestAt: optText,
  lastTestLatencyMs: optWhole,
  lastTestError: optText,
  hostKeyState,
  hostKeyFingerprint: optText,
  updatedAt: text,
  connectionProfileId: optText,
  connectionProfileName: optText,
});

export const serverHealthSummary = z.strictObject({
  status: healthStatus,
  stale: z.boolean(),
  neverChecked: z.boolean(),
  lastCheckedAt: optText,
  lastSuccessAt: optText,
  lastAttemptSuccessful: optFlag,
  lastErrorKind: healthErrorKind.nullable(),
  lastError: optText,
  cpuPercent: optFigure,
  memPercent: optFigure,
  rootPercent: optFigure,
  uptimeSeconds: optWhole,
  load1: optFigure,
  cpuCount: optWhole,
  summary: text,
});

// Dizoz's own fields of a server (its connection status among them) are passed on as they came.
export const serverListItem = z.strictObject({
  id: text,
  accountId: text,
  dizozServerId: whole,
  organizationSlug: optText,
  organizationName: optText,
  name: text,
  ipAddress: optText,
  privateIpAddress: optText,
  provider: optText,
  region: optText,
  size: optText,
  serverType: optText,
  ubuntuVersion: optText,
  phpVersion: optText,
  databaseType: optText,
  sshPort: optWhole,
  isReady: optFlag,
  revoked: optFlag,
  dizozConnectionStatus: optText,
  dizozCreatedAt: optText,
  tags: texts,
  sites: z.array(siteSummary),
  dizozState: serverState,
  missingSince: optText,
  firstSyncedAt: text,
  lastSyncedAt: text,
  accountName: text,
  accountColor: optText,
  ssh: sshConfig.nullable(),
  health: serverHealthSummary,
});

export const evaluationRule = z.strictObject({
  metric: text,
  level: ruleLevel,
  message: text,
  value: optFigure,
  threshold: optFigure,
});

export const evaluation = z.strictObject({ status: healthStatus, summary: text, rules: z.array(evaluationRule) });

export const reportService = z.strictObject({
  key: text,
  unit: text,
  displayName: text,
  state: serviceState,
  activeState: optText,
  subState: optText,
  unitFileState: optText,
});

export const reportFilesystem = z.strictObject({
  mountPoint: text,
  device: text,
  fsType: text,
  total: whole,
  used: whole,
  available: whole,
  percentUsed: figure,
  inodesTotal: optWhole,
  inodesUsed: optWhole,
  inodesPercent: optFigure,
  readOnly: z.boolean(),
});

export const healthReport = z.strictObject({
  schemaVersion: whole,
  collectorVersion: whole,
  host: z.strictObject({
    hostname: optText,
    osPrettyName: optText,
    osId: optText,
    osVersionId: optText,
    kernel: optText,
    uptimeSeconds: optWhole,
    bootTime: optText,
    remoteTimeUtc: optText,
  }),
  cpu: z
    .strictObject({
      logicalCpus: optWhole,
      utilizationPercent: optFigure,
      iowaitPercent: optFigure,
      stealPercent: optFigure,
      sampleMs: optWhole,
      load1: optFigure,
      load5: optFigure,
      load15: optFigure,
      loadPerCore: optFigure,
    })
    .nullable(),
  memory: z
    .strictObject({
      total: whole,
      available: whole,
      used: whole,
      free: optWhole,
      percentUsed: figure,
      usesMemAvailable: z.boolean(),
      swapTotal: whole,
      swapUsed: whole,
      swapPercent: optFigure,
    })
    .nullable(),
  root: reportFilesystem.nullable(),
  filesystems: z.array(reportFilesystem),
  services: z.array(reportService).nullable(),
  processes: z.strictObject({ total: optWhole, zombies: optWhole }).nullable(),
  metricErrors: z.array(z.strictObject({ metric: text, message: text })),
});

export const healthSample = z.strictObject({
  id: text,
  runId: optText,
  serverId: text,
  sampledAt: text,
  successful: z.boolean(),
  status: healthStatus,
  schemaVersion: whole,
  durationMs: whole,
  sshLatencyMs: optWhole,
  cpuPercent: optFigure,
  cpuSampleMs: optWhole,
  cpuCount: optWhole,
  load1: optFigure,
  load5: optFigure,
  load15: optFigure,
  memTotal: optWhole,
  memUsed: optWhole,
  memAvailable: optWhole,
  memPercent: optFigure,
  swapTotal: optWhole,
  swapUsed: optWhole,
  rootTotal: optWhole,
  rootUsed: optWhole,
  rootAvailable: optWhole,
  rootPercent: optFigure,
  uptimeSeconds: optWhole,
  evaluation,
  report: healthReport.nullable(),
  isDemo: z.boolean(),
});

export const healthError = z.strictObject({
  id: text,
  runId: optText,
  sampleId: optText,
  serverId: text,
  occurredAt: text,
  kind: healthErrorKind,
  detail: text,
});

export const expectationEntry = z.strictObject({ serviceKey: text, expectation: storedServiceExpectation });

export const serverDetail = z.strictObject({
  item: serverListItem,
  latestSample: healthSample.nullable(),
  latestSuccessfulSample: healthSample.nullable(),
  expectations: z.array(expectationEntry),
  effectiveExpectations: z.array(expectationEntry),
  dizozUrl: text,
});

// The history reads samples without their reports.
export const historySample = healthSample.extend({ report: z.null() });

export const serverHistory = z.strictObject({
  successful: z.array(historySample),
  failures: z.array(healthError),
  attempts: z.array(historySample),
});

export const healthRun = z.strictObject({
  id: text,
  scope: runScope,
  scopeRef: optText,
  startedAt: text,
  finishedAt: optText,
  requested: whole,
  completed: whole,
  succeeded: whole,
  failed: whole,
  cancelled: whole,
  skipped: whole,
  status: runStatus,
  isDemo: z.boolean(),
  // Only this session knows it: why some of the run's readings or its end could not be stored.
  storageError: text.optional(),
});

export const healthRunWithErrors = z.strictObject({ run: healthRun, errors: z.array(healthError) });

export const statusCounts = z.strictObject({
  healthy: whole,
  warning: whole,
  critical: whole,
  unreachable: whole,
  unknown: whole,
  stale: whole,
});

export const overviewSummary = z.strictObject({
  totalServers: whole,
  activeServers: whole,
  missingServers: whole,
  configuredSsh: whole,
  neverChecked: whole,
  revokedHidden: whole,
  counts: statusCounts,
  lastCheckAt: optText,
  accounts: whole,
  activeRun: healthRun.nullable(),
  demoMode: z.boolean(),
});

export const sshProfile = z.strictObject({
  alias: text,
  configFile: optText,
  effectiveHost: optText,
  effectiveUser: optText,
  effectivePort: optWhole,
  identityFiles: texts,
  identitiesOnly: optFlag,
  proxyJump: optText,
  hasProxyCommand: z.boolean(),
  identityAgent: optText,
  resolveError: optText,
  discoveredAt: text,
});

export const sshMatchCandidate = z.strictObject({
  alias: text,
  confidence: matchConfidence,
  score: whole,
  reasons: texts,
  warnings: texts,
  effectiveHost: optText,
  effectiveUser: optText,
  effectivePort: optWhole,
  identityFiles: texts,
  proxyJump: optText,
});

export const serverMatchSuggestion = z.strictObject({
  serverId: text,
  serverName: text,
  accountId: text,
  best: sshMatchCandidate.nullable(),
  candidates: z.array(sshMatchCandidate),
  ambiguous: z.boolean(),
});

export const connectionProfile = z.strictObject({
  id: text,
  name: text,
  username: optText,
  port: optWhole,
  identityFile: optText,
  jumpHost: optText,
  address: profileAddress,
  usageCount: whole,
  createdAt: text,
  updatedAt: text,
});

export const applyConnectionProfileResult = z.strictObject({
  applied: whole,
  skippedAlreadyConfigured: whole,
  skippedNoAddress: texts,
});

export const terminalAppEntry = z.strictObject({ id: text, name: text, installed: z.boolean() });

export const effectiveSshConfig = z.strictObject({
  hostname: optText,
  user: optText,
  port: optWhole,
  identityFiles: texts,
  identitiesOnly: optFlag,
  proxyJump: optText,
  hasProxyCommand: z.boolean(),
  identityAgent: optText,
  userKnownHosts: texts,
  globalKnownHosts: texts,
  hostKeyAlias: optText,
});

export const sshTestResult = z.strictObject({
  state: connectivityState,
  ok: z.boolean(),
  latencyMs: optWhole,
  message: text,
  hint: optText,
  detail: optText,
  effective: effectiveSshConfig.nullable(),
});

export const hostKeyScan = z.strictObject({
  knownHostsName: text,
  hostname: text,
  port: whole,
  keys: z.array(z.strictObject({ keyType: text, fingerprint: text })),
  alreadyKnownIn: texts,
});

export const liveSessionInfo = z.strictObject({
  sessionId: text,
  serverId: text,
  intervalSecs: whole,
  maxSeconds: whole,
  demo: z.boolean(),
});

// ---- the replies, one per command of the core ----

const nothing = z.null();

export const replySchemas = {
  check_server_health: healthRun,
  check_selected_health: healthRun,
  check_company_health: healthRun,
  check_all_health: healthRun,
  cancel_health_run: z.boolean(),
  get_health_run: healthRunWithErrors,
  list_health_runs: z.array(healthRun),
  start_live_session: liveSessionInfo,
  stop_live_session: z.boolean(),
  get_app_info: appInfo,
  get_settings: loadedSettings,
  save_settings: appSettings,
  save_server_ssh_config: sshConfig,
  clear_server_ssh_config: nothing,
  test_ssh_connection: sshTestResult,
  scan_host_key: hostKeyScan,
  trust_host_key: nothing,
  list_servers: z.array(serverListItem),
  get_server: serverDetail,
  get_server_history: serverHistory,
  get_overview_summary: overviewSummary,
  set_server_state: nothing,
  delete_local_server: nothing,
  set_service_expectation: nothing,
  open_dizoz_link: nothing,
  test_dizoz_token: tokenTestResult,
  add_account: dizozAccount,
  update_account: dizozAccount,
  replace_account_token: dizozAccount,
  list_accounts: z.array(dizozAccount),
  test_account_connection: tokenTestResult,
  disconnect_account: dizozAccount,
  remove_account: nothing,
  list_connection_profiles: z.array(connectionProfile),
  save_connection_profile: connectionProfile,
  // How many servers used the profile.
  delete_connection_profile: whole,
  apply_connection_profile: applyConnectionProfileResult,
  scan_ssh_profiles: z.array(sshProfile),
  list_ssh_profiles: z.array(sshProfile),
  suggest_ssh_matches: z.array(serverMatchSuggestion),
  list_terminal_apps: z.array(terminalAppEntry),
  // How many terminals were opened.
  open_ssh_terminal: whole,
  sync_account: accountSyncResult,
  sync_all_accounts: z.array(accountSyncResult),
} as const;

export type CommandName = keyof typeof replySchemas;
export type ReplyOf<C extends CommandName> = z.infer<(typeof replySchemas)[C]>;

// A failed command: the core's error object, or a bare text when it could not build one (its
// own argument and request checks).
export const errorReply = z.union([z.strictObject({ kind: errorKind, message: text }), text]);
