import { Activity, CloudDownload, Info, KeyRound } from "lucide-react";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";

import { AttentionCards } from "../components/overview/AttentionCards";
import { FleetCard } from "../components/overview/FleetCard";
import { PageHeader } from "../components/PageHeader";
import { ServersTable } from "../components/servers/ServersTable";
import type { StatusFilter } from "../components/servers/serverTableModel";
import { AddCompanyButton } from "../components/companies/AddCompanyButton";
import { EmptyState, ErrorCard, ListStates } from "../components/States";
import { RelativeTime } from "../components/StatusPieces";
import { Button } from "../components/ui/Button";
import { Callout, Skeleton } from "../components/ui/Feedback";
import { Tooltip } from "../components/ui/Tooltip";
import { useStartCheck, useSyncAll } from "../lib/actions";
import { api } from "../lib/api";
import { markWhenDrawn } from "../lib/drawnMark";
import { useAccounts, useOverview, useServers, useSettings } from "../lib/queries";

export default function OverviewPage() {
  const navigate = useNavigate();
  const summary = useOverview();
  const servers = useServers();
  const accounts = useAccounts();
  const settings = useSettings();
  const syncAll = useSyncAll();
  const startCheck = useStartCheck();
  // The counter re-creates the table on every card click, the same card included.
  const [filter, setFilter] = useState<{ status: StatusFilter; generation: number }>({ status: "all", generation: 0 });
  const applyFilter = (status: StatusFilter) =>
    setFilter((current) => ({ status, generation: current.generation + 1 }));

  const newUser =
    accounts.isSuccess &&
    accounts.data.length === 0 &&
    settings.isSuccess &&
    !settings.data.settings.onboardingCompleted;
  useEffect(() => {
    if (newUser) navigate("/welcome", { replace: true });
  }, [newUser, navigate]);

  const data = summary.data;
  useEffect(() => {
    if (data) markWhenDrawn("overview-summary");
  }, [data]);
  const description = data ? (
    <>
      {data.accounts} {data.accounts === 1 ? "company" : "companies"} · last check{" "}
      <RelativeTime value={data.lastCheckAt} />
    </>
  ) : (
    "Health of the servers of every connected Dizoz account"
  );

  return (
    <>
      <PageHeader
        title="Overview"
        description={description}
        actions={
          <>
            <Tooltip content="Refresh server metadata from the Dizoz API. Does not contact your servers.">
              <span tabIndex={!data || data.accounts === 0 ? 0 : undefined}>
                <Button
                  disabled={!data || data.accounts === 0}
                  loading={syncAll.isPending}
                  onClick={() => syncAll.mutate()}
                >
                  <CloudDownload className="size-3.5" aria-hidden />
                  Sync All Dizoz
                </Button>
              </span>
            </Tooltip>
            <Tooltip content="Run read-only SSH diagnostics on every configured server now.">
              <span tabIndex={!data || data.configuredSsh === 0 ? 0 : undefined}>
                <Button
                  variant="primary"
                  disabled={!data || data.configuredSsh === 0}
                  loading={startCheck.isPending}
                  onClick={() => startCheck.mutate(api.checkAllHealth)}
                >
                  <Activity className="size-3.5" aria-hidden />
                  Check All
                </Button>
              </span>
            </Tooltip>
          </>
        }
      />
      <div className="flex flex-col gap-4">
        {summary.isError && <ErrorCard error={summary.error} onRetry={() => summary.refetch()} />}
        {settings.data?.recoveredFromCorruption && (
          <Callout tone="status-warning" icon={<Info className="size-4" aria-hidden />} title="Settings were reset">
            Stored settings could not be read, so defaults are in use. Review them in Settings.
          </Callout>
        )}
        {data ? (
          <div className="grid gap-4 lg:grid-cols-[5fr_7fr]">
            <FleetCard summary={data} onFilter={applyFilter} />
            <AttentionCards counts={data.counts} onFilter={applyFilter} />
          </div>
        ) : (
          summary.isPending && (
            <div className="grid gap-4 lg:grid-cols-[5fr_7fr]">
              <Skeleton className="h-[148px]" />
              <Skeleton className="h-[148px]" />
            </div>
          )
        )}
        {data && data.totalServers > 0 && data.configuredSsh === 0 && (
          <Callout
            tone="status-unknown"
            icon={<KeyRound className="size-4" aria-hidden />}
            title="No servers have SSH configured yet"
            action={
              <Button size="sm" onClick={() => navigate("/ssh")}>
                Match SSH profiles
              </Button>
            }
          >
            A Dizoz token does not grant SSH access. Match each server to an SSH profile from your{" "}
            <code>~/.ssh/config</code> whose public key is already authorized on the server.
          </Callout>
        )}
      </div>
      <div className="mt-8">
        <ListStates
          query={servers}
          loading={<Skeleton className="h-80" />}
          empty={
            <EmptyState title="No servers yet" actions={<AddCompanyButton />}>
              Connect a Dizoz account to import its servers. Each company uses its own API token.
            </EmptyState>
          }
        >
          {(rows) => <ServersTable key={filter.generation} servers={rows} initialStatus={filter.status} compact />}
        </ListStates>
      </div>
    </>
  );
}
