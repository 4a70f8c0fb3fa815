import { Activity, CloudDownload, Plus } from "lucide-react";
import { useNavigate } from "react-router";

import { PageHeader } from "../components/PageHeader";
import { ServersTable } from "../components/servers/ServersTable";
import { hasSsh } from "../components/servers/serverTableModel";
import { EmptyState, ErrorCard } from "../components/States";
import { Button } from "../components/ui/Button";
import { Skeleton } from "../components/ui/Feedback";
import { Tooltip } from "../components/ui/Tooltip";
import { useStartCheck, useSyncAll } from "../lib/actions";
import { api } from "../lib/api";
import { usePrefetchServersPage, useServers } from "../lib/queries";

export default function ServersPage() {
  usePrefetchServersPage();
  const navigate = useNavigate();
  const servers = useServers();
  const syncAll = useSyncAll();
  const startCheck = useStartCheck();
  const anySsh = (servers.data ?? []).some(hasSsh);

  return (
    <>
      <PageHeader
        title="All Servers"
        description="Dizoz metadata (provisioning state) and live SSH-derived health are shown separately."
        actions={
          <>
            <Tooltip content="Refresh metadata from Dizoz. Does not contact servers.">
              <Button loading={syncAll.isPending} onClick={() => syncAll.mutate()}>
                <CloudDownload className="size-3.5" aria-hidden />
                Sync Dizoz
              </Button>
            </Tooltip>
            <Button
              variant="primary"
              disabled={!anySsh}
              loading={startCheck.isPending}
              onClick={() => startCheck.mutate(api.checkAllHealth)}
            >
              <Activity className="size-3.5" aria-hidden />
              Check All
            </Button>
          </>
        }
      />
      {servers.isPending ? (
        <Skeleton className="h-80" />
      ) : servers.isError ? (
        <ErrorCard error={servers.error} onRetry={() => servers.refetch()} />
      ) : servers.data.length === 0 ? (
        <EmptyState
          title="No servers imported"
          actions={
            <Button variant="primary" onClick={() => navigate("/companies?add=1")}>
              <Plus className="size-3.5" aria-hidden />
              Add a company
            </Button>
          }
        >
          Add a Dizoz account and sync it to see servers here.
        </EmptyState>
      ) : (
        <ServersTable servers={servers.data} />
      )}
    </>
  );
}
