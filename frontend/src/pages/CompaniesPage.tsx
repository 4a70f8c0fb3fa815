import { Building2, CloudDownload, Plus } from "lucide-react";
import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";

import { AddCompanyDialog } from "../components/companies/AddCompanyDialog";
import { CompanyCard } from "../components/companies/CompanyCard";
import { sortCompanies } from "../components/companies/companyModel";
import { useReplacedTokens } from "../components/companies/replacedTokens";
import { PageHeader } from "../components/PageHeader";
import { EmptyState, ListStates } from "../components/States";
import { Button } from "../components/ui/Button";
import { Skeleton } from "../components/ui/Feedback";
import { useSyncAll } from "../lib/actions";
import { useAccounts, useServers } from "../lib/queries";

export default function CompaniesPage() {
  const accounts = useAccounts();
  const servers = useServers();
  const syncAll = useSyncAll();
  const replaced = useReplacedTokens();
  const [params, setParams] = useSearchParams();
  const [adding, setAdding] = useState(false);
  const addRequested = params.get("add") === "1";
  useEffect(() => {
    if (addRequested) setAdding(true);
  }, [addRequested]);

  const changeAdding = (open: boolean) => {
    setAdding(open);
    if (!open && [...params.keys()].length > 0) setParams({}, { replace: true });
  };
  const addButton = (
    <Button variant="primary" onClick={() => setAdding(true)}>
      <Plus className="size-3.5" aria-hidden />
      Add company
    </Button>
  );

  return (
    <>
      <PageHeader
        title="Companies"
        description="Each company is a separate Dizoz account with its own token, servers and history."
        actions={
          <>
            <Button
              disabled={(accounts.data ?? []).length === 0}
              loading={syncAll.isPending}
              onClick={() => syncAll.mutate()}
            >
              <CloudDownload className="size-3.5" aria-hidden />
              Sync All Accounts
            </Button>
            {addButton}
          </>
        }
      />
      <ListStates
        query={accounts}
        loading={
          <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-3">
            <Skeleton className="h-72" />
            <Skeleton className="h-72" />
          </div>
        }
        empty={
          <EmptyState
            icon={<Building2 className="size-6" aria-hidden />}
            title="No companies connected"
            actions={addButton}
          >
            Add each Dizoz account you manage. Accounts stay isolated: separate tokens, servers and history.
          </EmptyState>
        }
      >
        {(rows) => (
          <div className="grid gap-4 md:grid-cols-2 xl:grid-cols-3">
            {sortCompanies(rows, servers.data ?? [], replaced).map(({ account, servers: own, severity, sync }) => (
              <CompanyCard key={account.id} account={account} servers={own} severity={severity} sync={sync} />
            ))}
          </div>
        )}
      </ListStates>
      <AddCompanyDialog open={adding} onOpenChange={changeAdding} />
    </>
  );
}
