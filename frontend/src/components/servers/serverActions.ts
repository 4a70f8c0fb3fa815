import { useMutation } from "@tanstack/react-query";

import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ServerListItem } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { plural } from "../../lib/format";

// Archive, restore and local deletion: every change refreshes the caches before it reports.

export type ServerStateChange = { server: ServerListItem; state: "archived" | "active" };

export function useSetServerState() {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: ({ server, state }: ServerStateChange) => api.setServerState(server.id, state),
    onSuccess: async (_, { server, state }) => {
      await refreshAll();
      toast.success(`${state === "archived" ? "Archived" : "Restored"} ${isolate(server.name)}`);
    },
    onError: (error) => toast.error("Could not update server", { description: errorMessage(error) }),
  });
}

export function useDeleteServer() {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: (server: ServerListItem) => api.deleteLocalServer(server.id),
    onSuccess: async (_, server) => {
      await refreshAll();
      toast.success(`Deleted local record for ${isolate(server.name)}`);
    },
    onError: (error) => toast.error("Could not delete", { description: errorMessage(error) }),
  });
}

// One after another; the first failure stops the rest. What did change is refreshed either way.
function useChangeEach(
  change: (server: ServerListItem) => Promise<unknown>,
  success: (count: number) => string,
  failure: string,
) {
  const refreshAll = useRefreshAll();
  return useMutation({
    mutationFn: async (servers: ServerListItem[]) => {
      for (const server of servers) await change(server);
    },
    onSuccess: async (_, servers) => {
      await refreshAll();
      toast.success(success(servers.length));
    },
    onError: async (error) => {
      await refreshAll();
      toast.error(failure, { description: errorMessage(error) });
    },
  });
}

export const useArchiveServers = () =>
  useChangeEach(
    (server) => api.setServerState(server.id, "archived"),
    (count) => `Archived ${plural(count, "server")}`,
    "Could not archive",
  );

export const useDeleteServers = () =>
  useChangeEach(
    (server) => api.deleteLocalServer(server.id),
    (count) => `Deleted ${plural(count, "local record")}`,
    "Could not delete",
  );
