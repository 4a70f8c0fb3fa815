import type { HealthSampleRecord, ServerDetail, ServerListItem } from "../lib/api";

// A server row as the core lists it, changed per test.
export function sampleServer(change: Partial<ServerListItem> = {}): ServerListItem {
  return {
    id: "srv-1",
    accountId: "acc-1",
    name: "acme-web-2",
    ipAddress: "203.0.113.7",
    privateIpAddress: null,
    provider: "ocean",
    region: "fra1",
    sites: [],
    dizozState: "active",
    revoked: false,
    isReady: true,
    accountName: "Acme Corp",
    accountColor: "#ff0000",
    ssh: { host: "203.0.113.7", username: "deploy", profileAlias: null, connectionProfileName: null, connectivityState: "connected" },
    health: {
      status: "warning",
      stale: false,
      neverChecked: false,
      lastCheckedAt: "2026-03-01T10:00:00Z",
      lastSuccessAt: "2026-03-01T10:00:00Z",
      lastAttemptSuccessful: true,
      lastErrorKind: null,
      lastError: null,
      cpuPercent: 40,
      memPercent: 82,
      rootPercent: 50,
      uptimeSeconds: 1000,
      load1: 0.5,
      cpuCount: 2,
      summary: "Memory 82% ≥ 80%",
    },
    dizozServerId: 4242,
    ...change,
  };
}

export function sampleDetail(change: Partial<ServerDetail> = {}, item: Partial<ServerListItem> = {}): ServerDetail {
  return {
    item: sampleServer(item),
    latestSample: null,
    latestSuccessfulSample: null,
    expectations: [],
    effectiveExpectations: [],
    dizozUrl: null,
    ...change,
  };
}

export function sampleRecord(id: string, sampledAt: string, change: Partial<HealthSampleRecord> = {}): HealthSampleRecord {
  return {
    id,
    sampledAt,
    successful: true,
    status: "healthy",
    isDemo: false,
    cpuPercent: 10,
    memPercent: 20,
    rootPercent: 30,
    durationMs: 900,
    sshLatencyMs: 40,
    ...change,
  };
}
