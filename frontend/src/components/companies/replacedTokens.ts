import { useSyncExternalStore } from "react";

import type { ReplacedTokens } from "./companyModel";

// Kept beside the query cache, not in it: a refresh answers the account as the core stores it,
// and the replacement must outlive leaving the page.
let replaced: ReplacedTokens = new Map();
const listeners = new Set<() => void>();

export function noteTokenReplaced(accountId: string, lastSyncAt: string | null): void {
  replaced = new Map(replaced).set(accountId, lastSyncAt);
  for (const listener of listeners) listener();
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};

export function useReplacedTokens(): ReplacedTokens {
  return useSyncExternalStore(subscribe, () => replaced);
}
