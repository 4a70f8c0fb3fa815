import { useMemo } from "react";

import { PageHeader } from "../components/PageHeader";
import { EmptyState, ListStates } from "../components/States";
import { Card } from "../components/ui/Card";
import { Skeleton } from "../components/ui/Feedback";
import { useAccounts, useHealthRuns, useServers } from "../lib/queries";
import { HealthRunRow } from "./history/HealthRunRow";

const headings = ["Started", "Scope", "Status", "Requested", "Succeeded", "Failed", "Skipped/cancelled", "Duration"];
const numericFrom = 3;

export default function HistoryPage() {
  const runs = useHealthRuns();
  const accounts = useAccounts();
  const servers = useServers();
  const accountNames = useMemo(
    () => new Map((accounts.data ?? []).map((account) => [account.id, account.displayName])),
    [accounts.data],
  );
  const serverNames = useMemo(
    () => new Map((servers.data ?? []).map((server) => [server.id, server.name])),
    [servers.data],
  );

  return (
    <>
      <PageHeader
        title="Health History"
        description="Every manual check run, with outcome counts. Per-server charts live on each server's History tab."
      />
      <ListStates
        query={runs}
        loading={<Skeleton className="h-40 w-full" />}
        empty={
          <EmptyState title="No checks run yet">
            Health checks only run when you click Check. Results appear here and persist across restarts.
          </EmptyState>
        }
      >
        {(rows) => (
          <Card className="overflow-x-auto">
            <table className="w-full min-w-[820px] text-left">
              <thead className="text-xs text-fg-muted">
                <tr>
                  <th className="w-8 px-2 py-2" aria-label="Failures" />
                  {headings.map((heading, index) => (
                    <th key={heading} className={`px-2 py-2 font-medium ${index >= numericFrom ? "text-right" : ""}`}>
                      {heading}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((run) => (
                  <HealthRunRow key={run.id} run={run} accountNames={accountNames} serverNames={serverNames} />
                ))}
              </tbody>
            </table>
          </Card>
        )}
      </ListStates>
    </>
  );
}
