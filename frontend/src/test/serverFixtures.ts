import type { ServerHealthSummary, ServerListItem } from "../lib/api";

type ServerChange = Omit<Partial<ServerListItem>, "health"> & { health?: Partial<ServerHealthSummary> };

// A checked, healthy, active server with SSH settings; tests change what they look at.
export function server(id: string, change: ServerChange = {}): ServerListItem {
  const { health, ...rest } = change;
  return {
    id,
    accountId: "acc-1",
    name: id,
    ipAddress: null,
    privateIpAddress: null,
    provider: null,
    region: null,
    sites: [],
    dizozState: "active",
    revoked: false,
    isReady: true,
    accountName: "Acme",
    accountColor: null,
    ssh: {
      host: `${id}.example`,
      username: null,
      profileAlias: null,
      connectionProfileName: null,
      connectivityState: "connected",
    },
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
