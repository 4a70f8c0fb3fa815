import type { ServerHealthSummary, ServerListItem, SshConfig } from "../lib/api";

// Settings entered by hand and tested; tests change what they look at.
export function sshConfig(serverId: string, change: Partial<SshConfig> = {}): SshConfig {
  return {
    serverId,
    mode: "manual",
    profileAlias: null,
    host: `${serverId}.example`,
    port: null,
    username: null,
    identityFile: null,
    useAgent: true,
    jumpHost: null,
    matchConfidence: "manual",
    connectivityState: "connected",
    lastTestAt: null,
    lastTestLatencyMs: null,
    lastTestError: null,
    hostKeyState: "trusted",
    hostKeyFingerprint: null,
    updatedAt: "2026-01-01T00:00:00Z",
    connectionProfileId: null,
    connectionProfileName: null,
    ...change,
  };
}

type ServerChange = Omit<Partial<ServerListItem>, "health"> & { health?: Partial<ServerHealthSummary> };

// A checked, healthy, active server with SSH settings; tests change what they look at.
export function server(id: string, change: ServerChange = {}): ServerListItem {
  const { health, ...rest } = change;
  return {
    id,
    accountId: "acc-1",
    dizozServerId: 1,
    organizationSlug: null,
    organizationName: null,
    name: id,
    ipAddress: null,
    privateIpAddress: null,
    provider: null,
    region: null,
    size: null,
    serverType: null,
    ubuntuVersion: null,
    phpVersion: null,
    databaseType: null,
    sshPort: null,
    isReady: true,
    revoked: false,
    dizozConnectionStatus: null,
    dizozCreatedAt: null,
    tags: [],
    sites: [],
    dizozState: "active",
    missingSince: null,
    firstSyncedAt: "2026-01-01T00:00:00Z",
    lastSyncedAt: "2026-01-01T00:00:00Z",
    accountName: "Acme",
    accountColor: null,
    ssh: sshConfig(id),
    ...rest,
    health: {
      status: "healthy",
      stale: false,
      neverChecked: false,
      lastCheckedAt: "2026-01-01T00:00:00Z",
      lastSuccessAt: "2026-01-01T00:00:00Z",
      lastAttemptSuccessful: true,
      lastErrorKind: null,
      lastError: null,
      cpuPercent: null,
      memPercent: null,
      rootPercent: null,
      uptimeSeconds: null,
      load1: null,
      cpuCount: null,
      summary: "",
      ...health,
    },
  };
}

export function servers(count: number, change: ServerChange = {}): ServerListItem[] {
  return Array.from({ length: count }, (_, index) => server(`srv-${String(index).padStart(3, "0")}`, change));
}
