import { Badge } from "../../../components/ui/Badge";
import { Button } from "../../../components/ui/Button";
import { Card, CardContent } from "../../../components/ui/Card";
import { Callout } from "../../../components/ui/Feedback";
import { cn } from "../../../components/ui/cn";
import type { ServerListItem } from "../../../lib/api";
import type { Tone } from "../../../lib/format";
import {
  elapsedSeconds,
  formatCountdown,
  isActive,
  remainingSeconds,
  type LiveState,
  type LiveView,
} from "./liveState";
import { LiveReadings } from "./LiveReadings";
import { useLiveSession } from "./useLiveSession";
import { useThresholds } from "../../../lib/thresholds";

const dots: Record<LiveView, { tone: Tone; pulse: boolean }> = {
  idle: { tone: "status-unknown", pulse: false },
  connecting: { tone: "status-warning", pulse: true },
  connected: { tone: "status-warning", pulse: true },
  live: { tone: "status-good", pulse: true },
  ended: { tone: "status-unknown", pulse: false },
  error: { tone: "status-critical", pulse: false },
};

export function statusLine(state: LiveState, now: number): string {
  switch (state.view) {
    case "idle":
      return "Live view is off";
    case "connecting":
      return `Connecting over SSH… ${elapsedSeconds(state, now)} s`;
    case "connected":
      return "Connected · first reading in a moment";
    case "live":
      return "Live";
    case "ended":
      return "Live view stopped";
    case "error":
      return "Live view failed";
  }
}

export function detailLine(state: LiveState, now: number): string {
  if (!isActive(state.view)) {
    return "Streams CPU, memory, network, disk and top processes while this tab is open. Nothing runs in the background.";
  }
  const remaining = remainingSeconds(state, now);
  const every = `Updates every ${state.info?.intervalSecs ?? 2} s over one read-only SSH session`;
  return remaining === null ? every : `${every} · stops in ${formatCountdown(remaining)}`;
}

export function LiveTab({ server }: { server: ServerListItem }) {
  const { state, now, start, stop } = useLiveSession(server.id);
  const active = isActive(state.view);
  const dot = dots[state.view];
  const hasSsh = server.ssh !== null;
  const t = useThresholds();
  // The last readings stay until the next start.
  const showReadings = state.samples.length > 0 || state.view === "connecting" || state.view === "connected";
  return (
    <div className="flex flex-col gap-4">
      <Card>
        <CardContent className="flex flex-col gap-3 pt-4">
          <div className="flex items-center gap-3">
            <span
              aria-hidden
              className={cn("size-2.5 shrink-0 rounded-full", `tone-${dot.tone}`, dot.pulse && "animate-cvn-pulse")}
              style={{ background: "var(--tone)" }}
            />
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-2 font-medium">
                <span>{statusLine(state, now)}</span>
                {active && state.info?.demo && <Badge tone="status-warning">simulated (demo)</Badge>}
              </div>
              <p className="text-xs text-fg-secondary">{detailLine(state, now)}</p>
            </div>
            {active ? (
              <Button onClick={stop}>Stop</Button>
            ) : (
              <Button variant="primary" disabled={!hasSsh} onClick={() => void start()}>
                {state.view === "idle" ? "Start live view" : "Start again"}
              </Button>
            )}
          </div>
          {!hasSsh && <Callout>Set up SSH for this server first (SSH tab).</Callout>}
          {state.view === "error" && state.problem && (
            <Callout tone="status-critical" title={state.problem.text}>
              {state.problem.hint}
            </Callout>
          )}
        </CardContent>
      </Card>
      {showReadings && <LiveReadings samples={state.samples} cpuCount={server.health.cpuCount} t={t} />}
    </div>
  );
}
