import type { QueryClient } from "@tanstack/react-query";

import type { Unlisten } from "./bridge";
import { listen } from "./events";
import { invalidateAfterEvents } from "./queries";
import { runProgressStore, type RunProgress, type RunProgressStore } from "./runProgressStore";

export const REFRESH_DELAY_MS = 400;

// Follows the core's events for as long as the returned function is not called.
export function subscribeBackendEvents(cache: QueryClient, store: RunProgressStore = runProgressStore): () => void {
  let ended = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stops: Unlisten[] = [];

  // Bursts of events cause one refresh; the first trigger starts the only timer.
  const scheduleRefresh = () => {
    if (ended || timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      void invalidateAfterEvents(cache);
    }, REFRESH_DELAY_MS);
  };

  const keep = (pending: Promise<Unlisten>) => {
    pending.then(
      (stop) => {
        // The registration may complete after the subscription ended.
        if (ended) void stop().catch(() => undefined);
        else stops.push(stop);
      },
      () => undefined,
    );
  };

  keep(
    listen<RunProgress>("health-run-progress", (payload) => {
      if (ended) return;
      store.applyProgress(payload);
      if (payload.lastResult || payload.status !== "running") scheduleRefresh();
    }),
  );
  keep(listen<unknown>("data-changed", () => scheduleRefresh()));

  return () => {
    ended = true;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    for (const stop of stops.splice(0)) void stop().catch(() => undefined);
  };
}
