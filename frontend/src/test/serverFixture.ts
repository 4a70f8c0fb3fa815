import type { HealthSampleRecord, ServerDetail, ServerListItem } from "../lib/api";
import { server } from "./serverFixtures";

// A checked server with a warning and readings, changed per test.
export function sampleServer(change: Partial<ServerListItem> = {}): ServerListItem {
  return server("srv-1", {
    name: "acme-web-2",
    ipAddress: "203.0.113.7",
    provider: "ocean",
    region: "fra1",
    accountName: "Acme Corp",
    accountColor: "#ff0000",
    ssh: {
      host: "203.0.113.7",
      username: "deploy",
      profileAlias: null,
      connectionProfileName: null,
      connectivityState: "connected",
    },
    dizozServerId: 4242,
    ...change,
    health: {
      status: "warning",
      lastCheckedAt: "2026-03-01T10:00:00Z",
      lastSuccessAt: "2026-03-01T10:00:00Z",
      cpuPercent: 40,
      memPercent: 82,
      rootPercent: 50,
      uptimeSeconds: 1000,
      load1: 0.5,
      cpuCount: 2,
      summary: "Memory 82% ≥ 80%",
      ...change.health,
    },
  });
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

export function sampleRecord(
  id: string,
  sampledAt: string,
  change: Partial<HealthSampleRecord> = {},
): HealthSampleRecord {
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
