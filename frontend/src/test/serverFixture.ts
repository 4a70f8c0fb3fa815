import type { HealthSampleRecord, ServerDetail, ServerListItem } from "../lib/api";
import { server, sshConfig } from "./serverFixtures";

// A checked server with a warning and readings, changed per test.
export function sampleServer(change: Partial<ServerListItem> = {}): ServerListItem {
  return server("srv-1", {
    name: "acme-web-2",
    ipAddress: "203.0.113.7",
    provider: "ocean",
    region: "fra1",
    accountName: "Acme Corp",
    accountColor: "#ff0000",
    ssh: sshConfig("srv-1", { host: "203.0.113.7", username: "deploy" }),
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
    // No link unless a test gives one.
    dizozUrl: "",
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
    runId: null,
    serverId: "srv-1",
    sampledAt,
    successful: true,
    status: "healthy",
    schemaVersion: 1,
    durationMs: 900,
    sshLatencyMs: 40,
    cpuPercent: 10,
    cpuSampleMs: null,
    cpuCount: null,
    load1: null,
    load5: null,
    load15: null,
    memTotal: null,
    memUsed: null,
    memAvailable: null,
    memPercent: 20,
    swapTotal: null,
    swapUsed: null,
    rootTotal: null,
    rootUsed: null,
    rootAvailable: null,
    rootPercent: 30,
    uptimeSeconds: null,
    evaluation: { status: "healthy", summary: "", rules: [] },
    report: null,
    isDemo: false,
    ...change,
  };
}
