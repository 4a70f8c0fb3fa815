import {
  notifyManager,
  QueryClient,
  queryOptions,
  usePrefetchQuery,
  useQuery,
  type QueryClient as Cache,
} from "@tanstack/react-query";

import { api } from "./api";

export function createQueryClient(): QueryClient {
  // Results reach the components in the task their reply settles in: the library's own default
  // hands them on in a later timer task, which a page busy drawing puts behind its frame.
  notifyManager.setScheduler(queueMicrotask);
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}

export const queryKeys = {
  accounts: ["accounts"] as const,
  servers: ["servers"] as const,
  server: (id: string) => ["server", id] as const,
  history: (id: string) => ["history", id] as const,
  overview: ["overview"] as const,
  settings: ["settings"] as const,
  appInfo: ["appInfo"] as const,
  sshProfiles: ["sshProfiles"] as const,
  connectionProfiles: ["connectionProfiles"] as const,
  sshMatches: (accountId: string | null) => ["sshMatches", accountId ?? "all"] as const,
  runs: ["runs"] as const,
  terminalApps: ["terminalApps"] as const,
  run: (runId: string) => ["run", runId] as const,
};

export const HISTORY_LIMIT = 200;
export const RUNS_LIMIT = 100;

// The queries that are also asked for ahead of the page that shows them.
const sharedQueries = {
  servers: queryOptions({ queryKey: queryKeys.servers, queryFn: api.listServers }),
  accounts: queryOptions({ queryKey: queryKeys.accounts, queryFn: api.listAccounts }),
  settings: queryOptions({ queryKey: queryKeys.settings, queryFn: api.getSettings }),
  overview: queryOptions({ queryKey: queryKeys.overview, queryFn: api.getOverviewSummary }),
};
export const useAccounts = () => useQuery(sharedQueries.accounts);
export const useServers = () => useQuery(sharedQueries.servers);
// The servers page asks for its list and for what its table needs in its first render, together:
// a query hook alone starts its command only after the render has been committed.
export function usePrefetchServersPage() {
  usePrefetchQuery(sharedQueries.servers);
  usePrefetchQuery(sharedQueries.accounts);
  usePrefetchQuery(sharedQueries.settings);
}
// The same, asked for as soon as the address names the page, before the router renders it.
export function prefetchServersPage(cache: Cache): Promise<void> {
  return Promise.all([
    cache.prefetchQuery(sharedQueries.servers),
    cache.prefetchQuery(sharedQueries.accounts),
    cache.prefetchQuery(sharedQueries.settings),
  ]).then(() => undefined);
}
// What the window's start shows, asked for before the first render and side by side: the frame's
// own figures on every route but the welcome page, and the overview's lists on the overview.
export function prefetchStartData(cache: Cache, route: string): Promise<void> {
  if (route === "/welcome") return Promise.resolve();
  const pending = [
    cache.prefetchQuery(sharedQueries.overview),
    cache.prefetchQuery(sharedQueries.settings),
    cache.prefetchQuery({ queryKey: queryKeys.appInfo, queryFn: api.getAppInfo }),
  ];
  if (route === "/") {
    pending.push(cache.prefetchQuery(sharedQueries.servers), cache.prefetchQuery(sharedQueries.accounts));
  }
  return Promise.all(pending).then(() => undefined);
}
export const useServer = (id: string) => useQuery({ queryKey: queryKeys.server(id), queryFn: () => api.getServer(id) });
export const useServerHistory = (id: string) =>
  useQuery({ queryKey: queryKeys.history(id), queryFn: () => api.getServerHistory(id, HISTORY_LIMIT) });
export const useOverview = () => useQuery(sharedQueries.overview);
export const useSettings = () => useQuery(sharedQueries.settings);
export const useAppInfo = () =>
  useQuery({ queryKey: queryKeys.appInfo, queryFn: api.getAppInfo, staleTime: Number.POSITIVE_INFINITY });
export const useSshProfiles = () => useQuery({ queryKey: queryKeys.sshProfiles, queryFn: api.listSshProfiles });
export const useConnectionProfiles = () =>
  useQuery({ queryKey: queryKeys.connectionProfiles, queryFn: api.listConnectionProfiles });
export const useHealthRuns = () =>
  useQuery({ queryKey: queryKeys.runs, queryFn: () => api.listHealthRuns(RUNS_LIMIT) });
export const useTerminalApps = () =>
  useQuery({ queryKey: queryKeys.terminalApps, queryFn: api.listTerminalApps, staleTime: Number.POSITIVE_INFINITY });

// What the core's events can have changed.
export function invalidateAfterEvents(cache: Cache): Promise<void> {
  return Promise.all(
    [["servers"], ["overview"], ["server"], ["history"], ["accounts"], ["runs"]].map((queryKey) =>
      cache.invalidateQueries({ queryKey }),
    ),
  ).then(() => undefined);
}

// Everything a user action can have changed.
export function invalidateAll(cache: Cache): Promise<void> {
  return Promise.all(
    [
      ["servers"],
      ["overview"],
      ["accounts"],
      ["server"],
      ["history"],
      ["runs"],
      ["connectionProfiles"],
      ["sshMatches"],
    ].map((queryKey) => cache.invalidateQueries({ queryKey })),
  ).then(() => undefined);
}
