import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";

import { toast } from "./toasts";
import { api, errorMessage, type AccountSyncResult, type HealthRun, type SyncCounts } from "./api";
import { invalidateAll } from "./queries";
import { runProgressStore } from "./runProgressStore";

export function useRefreshAll(): () => Promise<void> {
  const cache = useQueryClient();
  return useCallback(() => invalidateAll(cache), [cache]);
}

export type CheckStarter = () => Promise<HealthRun>;

export function useStartCheck() {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: (starter: CheckStarter) => starter(),
    onSuccess: (run) => {
      runProgressStore.startRun(run);
      if (run.skipped > 0 && run.skipped === run.requested) {
        toast.info("Nothing to check", {
          description: "The selected servers have no SSH configuration yet, or are already being checked.",
        });
      }
      void refreshAll();
    },
    onError: (error) => toast.error("Could not start health check", { description: errorMessage(error) }),
  });
}

// Servers that came back are counted apart from the updated ones, so a sync that restored some
// would otherwise read as if it had changed nothing.
const restoredPart = (restored: number) => (restored > 0 ? ` · ${restored} restored` : "");

type ToastPlan = { kind: "info" | "success" | "warning" | "error"; title: string; description?: string };

export function syncAllToast(results: AccountSyncResult[]): ToastPlan {
  if (results.length === 0) return { kind: "info", title: "No connected companies to sync." };
  const total = (count: (counts: SyncCounts) => number) =>
    results.reduce((sum, result) => sum + count(result.counts), 0);
  const companies = results.length === 1 ? "company" : "companies";
  const summary = `${total((c) => c.added)} new${restoredPart(total((c) => c.restored))} · ${total((c) => c.markedMissing)} missing · ${results.length} ${companies}`;
  const failed = results.filter((result) => result.status === "failed");
  if (failed.length > 0) {
    return {
      kind: "error",
      title: `Dizoz sync failed for ${failed.map((result) => result.accountName).join(", ")}`,
      description: failed[0].errors[0] ?? summary,
    };
  }
  const partial = results.find((result) => result.status === "partial");
  if (partial)
    return { kind: "warning", title: "Dizoz sync partially completed", description: partial.errors[0] ?? summary };
  return { kind: "success", title: "Dizoz metadata synced", description: summary };
}

export function syncAccountToast(result: AccountSyncResult): ToastPlan {
  if (result.status === "failed") {
    return { kind: "error", title: `${result.accountName} sync failed`, description: result.errors.join(" ") };
  }
  if (result.status === "partial") {
    return { kind: "warning", title: `${result.accountName} partially synced`, description: result.errors.join(" ") };
  }
  const { added, updated, restored, markedMissing } = result.counts;
  return {
    kind: "success",
    title: `${result.accountName} synced`,
    description: `${added} new · ${updated} updated${restoredPart(restored)} · ${markedMissing} missing`,
  };
}

function show(plan: ToastPlan): void {
  toast[plan.kind](plan.title, plan.description === undefined ? undefined : { description: plan.description });
}

export function useSyncAll() {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: () => api.syncAllAccounts(),
    onSuccess: async (results) => {
      await refreshAll();
      show(syncAllToast(results));
    },
    onError: (error) => toast.error("Sync failed", { description: errorMessage(error) }),
  });
}

export function useSyncAccount() {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: (accountId: string) => api.syncAccount(accountId),
    onSuccess: async (result) => {
      await refreshAll();
      show(syncAccountToast(result));
    },
    onError: (error) => toast.error("Sync failed", { description: errorMessage(error) }),
  });
}

export function useOpenSsh() {
  return useMutation({
    mutationFn: (serverIds: string[]) => api.openSshTerminal(serverIds),
    onSuccess: (opened) => {
      if (opened > 1) toast.success(`Opened ${opened} SSH sessions`);
    },
    onError: (error) => toast.error("Could not open SSH session", { description: errorMessage(error) }),
  });
}
