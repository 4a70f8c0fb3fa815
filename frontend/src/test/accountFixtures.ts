import type { DizozAccount } from "../lib/api";

// A connected company with no servers; tests change what they look at.
export function account(id: string, change: Partial<DizozAccount> = {}): DizozAccount {
  return {
    id,
    displayName: id,
    color: null,
    icon: null,
    tokenHint: null,
    dizozUserId: null,
    dizozUserEmail: null,
    dizozUserName: null,
    status: "active",
    lastSyncAt: null,
    lastSyncStatus: "success",
    lastSyncError: null,
    lastSyncCounts: null,
    serverCount: 0,
    activeServerCount: 0,
    configuredSshCount: 0,
    lastHealthCheckAt: null,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...change,
  };
}
