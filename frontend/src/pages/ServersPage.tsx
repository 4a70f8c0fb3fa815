import { Activity, CloudDownload } from "lucide-react";

import { PageHeader } from "../components/PageHeader";
import { ServersTable } from "../components/servers/ServersTable";
import { hasSsh } from "../components/servers/serverTableModel";
import { AddCompanyButton } from "../components/companies/AddCompanyButton";
import { EmptyState, ListStates } from "../components/States";
import { Button } from "../components/ui/Button";
import { Skeleton } from "../components/ui/Feedback";
import { Tooltip } from "../components/ui/Tooltip";
import { useStartCheck, useSyncAll } from "../lib/actions";
import { api } from "../lib/api";
import { usePrefetchServersPage, useServers } from "../lib/queries";

export default function ServersPage() {
  usePrefetchServersPage();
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
      <ListStates
        query={servers}
        loading={<Skeleton className="h-80" />}
        empty={
          <EmptyState title="No servers imported" actions={<AddCompanyButton />}>
            Add a Dizoz account and sync it to see servers here.
          </EmptyState>
        }
      >
        {(rows) => <ServersTable servers={rows} />}
      </ListStates>
    </>
  );
}
