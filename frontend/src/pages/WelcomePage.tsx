import { useMutation, useQueryClient } from "@tanstack/react-query";
import {
  ArrowRight,
  Check,
  CloudDownload,
  HeartPulse,
  KeyRound,
  Plug,
  PlugZap,
  Plus,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { useNavigate } from "react-router";

import { toast } from "../lib/toasts";
import { AddCompanyDialog } from "../components/companies/AddCompanyDialog";
import { hasSsh } from "../components/servers/serverTableModel";
import { RunProgressStack } from "../components/RunProgress";
import { ConnectionProfilesCard } from "../components/ssh/ConnectionProfilesCard";
import { ScanSshConfigButton } from "../components/ssh/ScanSshConfigButton";
import { SuggestedMatches } from "../components/ssh/SuggestedMatches";
import { ConnectivityBadge, StatusBadge } from "../components/StatusPieces";
import { Button } from "../components/ui/Button";
import { Card } from "../components/ui/Card";
import { cn } from "../components/ui/cn";
import { pageHeadingProps } from "../components/ui/Dialog";
import { Callout } from "../components/ui/Feedback";
import { useRefreshAll, useStartCheck, useSyncAll, type CheckStarter } from "../lib/actions";
import { api, errorMessage, type DizozAccount, type LoadedSettings, type ServerListItem } from "../lib/api";
import { isolate } from "../lib/bidi";
import { dragRegionProps } from "../lib/dragRegion";
import { queryKeys, useAccounts, useServers, useSettings } from "../lib/queries";

const steps: Array<{ title: string; icon: LucideIcon }> = [
  { title: "Add a company", icon: Plus },
  { title: "Import servers", icon: CloudDownload },
  { title: "Match SSH profiles", icon: KeyRound },
  { title: "Test connections", icon: PlugZap },
  { title: "Check health", icon: HeartPulse },
];

export const WELCOME_CHECK_PREVIEW = 12;

// Tests one server after another; a failing call is reported and the rest go on.
export async function testConnections(servers: ServerListItem[]): Promise<number> {
  let ok = 0;
  for (const server of servers) {
    try {
      const result = await api.testSshConnection(server.id);
      if (result.ok === true) ok += 1;
    } catch (error) {
      toast.error(`${isolate(server.name)}: ${errorMessage(error)}`);
    }
  }
  return ok;
}

function StepHeading({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <div className="mb-4">
      <h2 className="text-[15px] font-semibold">{title}</h2>
      {children && <div className="mt-1 text-fg-secondary">{children}</div>}
    </div>
  );
}

function Next({
  onClick,
  primary = true,
  disabled = false,
}: {
  onClick: () => void;
  primary?: boolean;
  disabled?: boolean;
}) {
  return (
    <Button variant={primary ? "primary" : "secondary"} disabled={disabled} onClick={onClick}>
      Next
      <ArrowRight className="size-3.5" aria-hidden />
    </Button>
  );
}

type Mutation<TInput> = { isPending: boolean; mutate: (input: TInput) => void };

function ConnectStep({
  companies,
  onAdd,
  onNext,
}: {
  companies: DizozAccount[];
  onAdd: () => void;
  onNext: () => void;
}) {
  return (
    <>
      <StepHeading title="Connect your first Dizoz account">
        Each company uses its own Dizoz API token. Tokens go straight into your keyring and are only ever used for
        read-only API calls.
      </StepHeading>
      {companies.length > 0 && (
        <div className="mb-4">
          <Callout tone="status-good" icon={<Check className="size-4" aria-hidden />}>
            Connected: {companies.map((company) => company.displayName).join(", ")}
          </Callout>
        </div>
      )}
      <div className="flex gap-2">
        <Button variant="primary" onClick={onAdd}>
          <Plus className="size-3.5" aria-hidden />
          Add company
        </Button>
        {companies.length > 0 && <Next primary={false} onClick={onNext} />}
      </div>
    </>
  );
}

function ImportStep({
  companies,
  servers,
  syncAll,
  onNext,
}: {
  companies: DizozAccount[];
  servers: ServerListItem[];
  syncAll: Mutation<void>;
  onNext: () => void;
}) {
  return (
    <>
      <StepHeading title="Import servers">
        Servers were imported when you saved the company. Sync again any time; temporary API failures never delete
        cached servers.
      </StepHeading>
      <p className="mb-4">
        <strong>{servers.length}</strong> {servers.length === 1 ? "server" : "servers"} imported across{" "}
        <strong>{companies.length}</strong> {companies.length === 1 ? "company" : "companies"}.
      </p>
      <div className="flex gap-2">
        <Button loading={syncAll.isPending} onClick={() => syncAll.mutate()}>
          <CloudDownload className="size-3.5" aria-hidden />
          Sync now
        </Button>
        <Next disabled={servers.length === 0} onClick={onNext} />
      </div>
    </>
  );
}

function MatchStep({ onNext }: { onNext: () => void }) {
  return (
    <>
      <StepHeading title="Match servers to your SSH profiles" />
      <div className="mb-4">
        <Callout tone="status-unknown" icon={<KeyRound className="size-4" aria-hidden />}>
          A Dizoz token does not grant SSH access. Your public key must already be authorized on each server. Pick the
          existing
          <code> ~/.ssh/config</code> alias you normally use for each server.
        </Callout>
      </div>
      <div className="mb-4 flex flex-col gap-4">
        <div>
          <ScanSshConfigButton variant="secondary" />
        </div>
        <SuggestedMatches />
        <p className="text-fg-secondary">
          Same user and key everywhere? Create one shared profile and apply it to all servers instead:
        </p>
        <ConnectionProfilesCard compact />
      </div>
      <Next onClick={onNext} />
    </>
  );
}

function TestStep({
  configured,
  connectionTests,
  onNext,
}: {
  configured: ServerListItem[];
  connectionTests: Mutation<ServerListItem[]>;
  onNext: () => void;
}) {
  return (
    <>
      <StepHeading title="Test SSH connections">
        Each test opens a connection with strict host-key checking and runs <code>true</code>. Unknown host keys must be
        reviewed on the server's SSH tab.
      </StepHeading>
      <ul className="mb-4 max-h-64 overflow-y-auto rounded-lg border border-line">
        {configured.length === 0 ? (
          <li className="p-3 text-fg-secondary">No servers configured yet — go back a step.</li>
        ) : (
          configured.map((server) => (
            <li
              key={server.id}
              className="flex items-center justify-between gap-2 border-b border-line px-3 py-2 last:border-0"
            >
              <span>{server.name}</span>
              <ConnectivityBadge state={server.ssh?.connectivityState} lastError={server.ssh?.lastTestError} />
            </li>
          ))
        )}
      </ul>
      <div className="flex gap-2">
        <Button
          disabled={configured.length === 0}
          loading={connectionTests.isPending}
          onClick={() => connectionTests.mutate(configured)}
        >
          <Plug className="size-3.5" aria-hidden />
          Test {configured.length} {configured.length === 1 ? "connection" : "connections"}
        </Button>
        <Next onClick={onNext} />
      </div>
    </>
  );
}

function CheckStep({
  configured,
  startCheck,
  onFinish,
}: {
  configured: ServerListItem[];
  startCheck: Mutation<CheckStarter>;
  onFinish: () => void;
}) {
  return (
    <>
      <StepHeading title="Run your first health check">
        The app runs a fixed, read-only diagnostics script over SSH (CPU, memory, disks, services). Nothing is installed
        or changed on your servers.
      </StepHeading>
      <div className="mb-4 flex flex-wrap gap-2" data-testid="welcome-check-servers">
        {configured.slice(0, WELCOME_CHECK_PREVIEW).map((server) => (
          <span key={server.id} className="inline-flex items-center gap-1.5 rounded-md bg-surface-2 px-2 py-1 text-xs">
            {server.name}
            {!server.health.neverChecked && <StatusBadge status={server.health.status} />}
          </span>
        ))}
      </div>
      <div className="flex gap-2">
        <Button
          variant="primary"
          disabled={configured.length === 0}
          loading={startCheck.isPending}
          onClick={() => startCheck.mutate(api.checkAllHealth)}
        >
          <HeartPulse className="size-3.5" aria-hidden />
          Check Health
        </Button>
        <Button onClick={onFinish}>
          Go to dashboard
          <ArrowRight className="size-3.5" aria-hidden />
        </Button>
      </div>
    </>
  );
}

// The five steps as buttons: any can be chosen at any time; those before the current one are done.
function StepList({ current, onChoose }: { current: number; onChoose: (step: number) => void }) {
  return (
    <ol aria-label="Setup steps" className="grid grid-cols-5 gap-2">
      {steps.map(({ title, icon: Icon }, index) => (
        <li key={title}>
          <button
            type="button"
            aria-current={index === current ? "step" : undefined}
            onClick={() => onChoose(index)}
            className={cn(
              "flex h-full w-full flex-col items-start gap-1 rounded-lg border p-2 text-left text-xs",
              index === current ? "border-accent bg-accent/10" : "border-line bg-surface hover:bg-surface-2",
            )}
          >
            <span className="inline-flex items-center gap-1 text-fg-secondary">
              {index < current ? (
                <Check className="size-3 text-status-good" aria-hidden />
              ) : (
                <Icon className="size-3" aria-hidden />
              )}
              Step {index + 1}
            </span>
            <span className="font-medium">{title}</span>
          </button>
        </li>
      ))}
    </ol>
  );
}

export default function WelcomePage() {
  const navigate = useNavigate();
  const cache = useQueryClient();
  const accounts = useAccounts();
  const servers = useServers();
  const settings = useSettings();
  const syncAll = useSyncAll();
  const startCheck = useStartCheck();
  const refreshAll = useRefreshAll();
  const [step, setStep] = useState(0);
  const [adding, setAdding] = useState(false);

  const companies = accounts.data ?? [];
  const serverList = servers.data ?? [];
  const configured = serverList.filter(hasSsh);

  // A failure to record it is not shown: the overview offers this page again while set-up is not
  // recorded.
  const recordFinished = useMutation({
    mutationFn: (loaded: LoadedSettings) => api.saveSettings({ ...loaded.settings, onboardingCompleted: true }),
    onSuccess: (saved) =>
      cache.setQueryData<LoadedSettings>(queryKeys.settings, { settings: saved, recoveredFromCorruption: false }),
    onSettled: () => navigate("/"),
  });
  const finish = () => (settings.data ? recordFinished.mutate(settings.data) : navigate("/"));

  // Busy while the tests run; the count comes once the data they changed has reloaded.
  const connectionTests = useMutation({
    mutationFn: (servers: ServerListItem[]) => testConnections(servers),
    onSuccess: (ok, servers) =>
      void refreshAll().then(() => toast.info(`${ok} of ${servers.length} connections succeeded`)),
  });

  const next = (to: number) => () => setStep(to);
  const content = [
    <ConnectStep key="connect" companies={companies} onAdd={() => setAdding(true)} onNext={next(1)} />,
    <ImportStep key="import" companies={companies} servers={serverList} syncAll={syncAll} onNext={next(2)} />,
    <MatchStep key="match" onNext={next(3)} />,
    <TestStep key="test" configured={configured} connectionTests={connectionTests} onNext={next(4)} />,
    <CheckStep key="check" configured={configured} startCheck={startCheck} onFinish={finish} />,
  ];

  return (
    <div className="flex h-full flex-col bg-page">
      <div {...dragRegionProps} className="h-11 shrink-0" />
      <main className="cvn-clear-of-cards flex-1 overflow-y-auto">
        <div className="mx-auto flex max-w-3xl flex-col gap-6 px-6 pb-10">
          <div className="flex flex-col items-center gap-2 text-center">
            <img src="/logo.svg" alt="" width={40} height={40} />
            <h1 {...pageHeadingProps} className="text-xl font-semibold">
              Welcome to Corvane
            </h1>
            <p className="text-fg-secondary">
              Real, read-only SSH health for every Dizoz server you manage — checked only when you ask.
            </p>
          </div>
          <StepList current={step} onChoose={setStep} />
          <Card className="p-5">{content[step]}</Card>
          <div className="text-center">
            <Button variant="ghost" size="sm" onClick={finish}>
              Skip setup
            </Button>
          </div>
        </div>
      </main>
      <AddCompanyDialog open={adding} onOpenChange={setAdding} onAdded={() => setStep(1)} />
      <RunProgressStack />
    </div>
  );
}
