import { Monitor, Moon, ShieldCheck, Sun } from "lucide-react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";

import { PageHeader } from "../components/PageHeader";
import { DetailRow } from "../components/States";
import { Button } from "../components/ui/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/Card";
import { Callout, Skeleton } from "../components/ui/Feedback";
import { FieldError, FieldLabel, NativeSelect } from "../components/ui/Input";
import { Segmented, type SegmentedOption } from "../components/ui/Segmented";
import { Switch } from "../components/ui/Toggles";
import type { AppSettings, Thresholds } from "../lib/api";
import { useAppInfo, useSettings, useTerminalApps } from "../lib/queries";
import { feedHost, UPDATE_FEED_URL } from "../lib/updateFeed";
import { NumberSetting } from "./settings/NumberSetting";
import { StatusRules } from "./settings/StatusRules";
import { settingsLabels, type SettingsField } from "./settings/settingsRules";
import { useSaveSettings, type SettingsProblem } from "./settings/useSaveSettings";

function Section({
  title,
  description,
  mark,
  children,
}: {
  title: string;
  description?: ReactNode;
  mark?: ReactNode;
  children: ReactNode;
}) {
  return (
    <Card>
      <CardHeader>
        <CardTitle className="flex items-center gap-1.5">
          {mark}
          {title}
        </CardTitle>
        {description && <CardDescription>{description}</CardDescription>}
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

// Its place is the top of the page, where a refused save from the sticky header may be far out of
// view: every refusal scrolls it back under the header and gives it the focus.
function ProblemCallout({ problem }: { problem: SettingsProblem }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView({ block: "start" });
    box.current?.focus({ preventScroll: true });
  }, [problem.refusal]);
  return (
    <div ref={box} tabIndex={-1} className="scroll-mt-24 rounded-lg">
      <Callout tone="status-critical">{problem.message}</Callout>
    </div>
  );
}

const percentFields: Array<keyof Thresholds> = [
  "cpuWarning",
  "cpuCritical",
  "memoryWarning",
  "memoryCritical",
  "diskWarning",
  "diskCritical",
  "inodeWarning",
  "inodeCritical",
  "swapAdvisory",
];

type CheckField = "concurrency" | "staleAfterHours" | "sshConnectTimeoutSecs" | "sshCommandTimeoutSecs";

const checkFields: Array<[CheckField, string | undefined]> = [
  ["concurrency", undefined],
  ["staleAfterHours", "hours"],
  ["sshConnectTimeoutSecs", "s"],
  ["sshCommandTimeoutSecs", "s"],
];

const themes: Array<SegmentedOption<AppSettings["theme"]>> = [
  { value: "system", label: "System", icon: Monitor },
  { value: "light", label: "Light", icon: Sun },
  { value: "dark", label: "Dark", icon: Moon },
];

const SWAP_CRITICAL_DEFAULT = 90;

export default function SettingsPage() {
  const loaded = useSettings();
  const appInfo = useAppInfo();
  const terminals = useTerminalApps();
  const [copy, setCopy] = useState<AppSettings | null>(null);
  const { save, problem, saving } = useSaveSettings();
  const terminalId = useId();
  const navigate = useNavigate();

  // Taken once: later refreshes of the stored settings never overwrite edits.
  useEffect(() => {
    if (copy === null && loaded.data) setCopy(loaded.data.settings);
  }, [copy, loaded.data]);

  if (copy === null) return <Skeleton className="h-64 w-full max-w-[56rem]" />;

  const setThreshold = (key: keyof Thresholds, value: number | null) =>
    setCopy((current) => current && { ...current, thresholds: { ...current.thresholds, [key]: value } });
  const setField = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) =>
    setCopy((current) => current && { ...current, [key]: value });
  const saveNow = <K extends keyof AppSettings>(key: K, value: AppSettings[K], onSaved?: () => void) => {
    const next = { ...copy, [key]: value };
    setCopy(next);
    save(next, onSaved);
  };
  const swapCritical = copy.thresholds.swapCritical;
  const info = appInfo.data;
  // The message beside the field a refused save is about.
  const errorOf = (key: SettingsField) => (problem?.field?.key === key ? problem.field.message : undefined);

  return (
    <>
      <PageHeader
        title="Settings"
        actions={
          <Button variant="primary" loading={saving} onClick={() => save(copy)}>
            Save changes
          </Button>
        }
      />
      {/* The header spans the window as on every page; the cards keep to a readable width. */}
      <div className="flex max-w-[56rem] flex-col gap-4">
        {problem !== null && <ProblemCallout problem={problem} />}

        <Section title="Health thresholds" description="Applied the next time a server is checked.">
          <div className="grid grid-cols-2 gap-4 sm:grid-cols-3">
            {percentFields.map((key) => (
              <NumberSetting
                key={key}
                label={settingsLabels[key]}
                unit="%"
                value={copy.thresholds[key] as number}
                error={errorOf(key)}
                onChange={(value) => setThreshold(key, value)}
              />
            ))}
            <div className="flex flex-col gap-1">
              <span className="text-xs font-medium text-fg-secondary">Swap critical (optional)</span>
              <div className="flex items-center gap-2">
                <Switch
                  aria-label="Enable swap critical threshold"
                  checked={swapCritical !== null}
                  onCheckedChange={(on) => setThreshold("swapCritical", on ? SWAP_CRITICAL_DEFAULT : null)}
                />
                {swapCritical === null ? (
                  <span className="text-xs text-fg-muted">advisory only</span>
                ) : (
                  <NumberSetting
                    label={settingsLabels.swapCritical}
                    unit="%"
                    value={swapCritical}
                    error={errorOf("swapCritical")}
                    onChange={(value) => setThreshold("swapCritical", value)}
                  />
                )}
              </div>
            </div>
            <NumberSetting
              label={settingsLabels.loadPerCoreAdvisory}
              step={0.1}
              unit="× cores"
              value={copy.thresholds.loadPerCoreAdvisory}
              error={errorOf("loadPerCoreAdvisory")}
              onChange={(value) => setThreshold("loadPerCoreAdvisory", value)}
            />
          </div>
        </Section>

        <Section title="Status rules" description="Exactly how a server's status is decided, in order of precedence.">
          <StatusRules settings={copy} />
        </Section>

        <Section title="Checks">
          <div className="grid grid-cols-2 gap-4">
            {checkFields.map(([key, unit]) => (
              <NumberSetting
                key={key}
                label={settingsLabels[key]}
                unit={unit}
                value={copy[key]}
                error={errorOf(key)}
                onChange={(value) => setField(key, value)}
              />
            ))}
          </div>
          <p className="mt-3 text-xs text-fg-muted">
            No background polling: checks run only when you click Check. Each server has a total budget of connect +
            diagnostics timeout; cancelled checks kill their SSH processes.
          </p>
        </Section>

        <Section
          title="Updates"
          description={`Signed updates come from ${feedHost(UPDATE_FEED_URL)}. Checking contacts only that address, never your servers.`}
        >
          <label className="flex items-center gap-2">
            <Switch checked={copy.autoCheckUpdates} onCheckedChange={(on) => saveNow("autoCheckUpdates", on)} />
            Check for updates automatically (on launch and every 6 hours)
          </label>
          <p className="mt-2 text-xs text-fg-muted">You can always check manually from the bottom of the sidebar.</p>
        </Section>

        <Section
          title="Terminal"
          description="Used by “Open SSH”. Sessions use the same SSH target as health checks, with your normal interactive ssh settings."
        >
          <div className="flex flex-col gap-1">
            <FieldLabel htmlFor={terminalId}>Terminal app</FieldLabel>
            <NativeSelect
              id={terminalId}
              className="w-64"
              aria-invalid={errorOf("preferredTerminal") !== undefined || undefined}
              aria-describedby={errorOf("preferredTerminal") !== undefined ? `${terminalId}-error` : undefined}
              value={copy.preferredTerminal}
              onChange={(event) => saveNow("preferredTerminal", event.currentTarget.value)}
            >
              {(terminals.data ?? []).map((terminal) => (
                <option key={terminal.id} value={terminal.id} disabled={!terminal.installed}>
                  {terminal.name}
                  {!terminal.installed && " (not installed)"}
                </option>
              ))}
            </NativeSelect>
            <FieldError id={`${terminalId}-error`} message={errorOf("preferredTerminal")} />
          </div>
        </Section>

        <Section title="Appearance">
          <Segmented
            label="Theme"
            value={copy.theme}
            options={themes}
            onValueChange={(theme) => saveNow("theme", theme)}
          />
        </Section>

        <Section
          title="Data & security"
          description="Everything is local. No telemetry, no cloud backend."
          mark={<ShieldCheck className="size-4 text-status-good" aria-hidden />}
        >
          {info && (
            <div className="mb-3">
              <DetailRow label="Version" value={`${info.version}${info.demoMode ? " (demo mode)" : ""}`} />
              <DetailRow label="Token storage" value={info.secretBackend} />
              <DetailRow label="Database" value={info.databasePath} mono />
              <DetailRow label="App known_hosts" value={info.appKnownHostsPath} mono />
              <DetailRow label="OpenSSH client" value={info.sshBinary} mono />
            </div>
          )}
          <Callout>
            To erase everything: remove each company (with “delete local data”), which also deletes its keyring token,
            then quit and delete the data folder above. Anyone with access to your user account can use your SSH agent
            and keyring; keep your screen locked.
          </Callout>
          <Button
            variant="ghost"
            className="mt-3"
            // The overview offers the wizard by itself only while no company exists: open it here.
            onClick={() => saveNow("onboardingCompleted", false, () => navigate("/welcome"))}
          >
            Show the setup wizard again
          </Button>
        </Section>
      </div>
    </>
  );
}
