import { toast } from "../../lib/toasts";
import { useRefreshAll } from "../../lib/actions";
import { api, errorMessage, type ServerListItem } from "../../lib/api";
import { isolate } from "../../lib/bidi";
import { plural } from "../../lib/format";

// Archive, restore and local deletion: every change refreshes the caches before it reports.
export function useServerMaintenance() {
  const refreshAll = useRefreshAll();

  const setState = async (server: ServerListItem, state: "archived" | "active") => {
    try {
      await api.setServerState(server.id, state);
      await refreshAll();
      toast.success(`${state === "archived" ? "Archived" : "Restored"} ${isolate(server.name)}`);
    } catch (error) {
      toast.error("Could not update server", { description: errorMessage(error) });
    }
  };

  const deleteOne = async (server: ServerListItem) => {
    try {
      await api.deleteLocalServer(server.id);
      await refreshAll();
      toast.success(`Deleted local record for ${isolate(server.name)}`);
    } catch (error) {
      toast.error("Could not delete", { description: errorMessage(error) });
    }
  };

  // One after another; the first failure stops the rest. What did change is refreshed either way.
  const archiveAll = async (servers: ServerListItem[]) => {
    try {
      for (const server of servers) await api.setServerState(server.id, "archived");
      await refreshAll();
      toast.success(`Archived ${plural(servers.length, "server")}`);
    } catch (error) {
      await refreshAll();
      toast.error("Could not archive", { description: errorMessage(error) });
    }
  };

  const deleteAll = async (servers: ServerListItem[]): Promise<boolean> => {
    try {
      for (const server of servers) await api.deleteLocalServer(server.id);
      await refreshAll();
      toast.success(`Deleted ${plural(servers.length, "local record")}`);
      return true;
    } catch (error) {
      await refreshAll();
      toast.error("Could not delete", { description: errorMessage(error) });
      return false;
    }
  };

  return {
    archive: (s: ServerListItem) => setState(s, "archived"),
    restore: (s: ServerListItem) => setState(s, "active"),
    deleteOne,
    archiveAll,
    deleteAll,
  };
}
