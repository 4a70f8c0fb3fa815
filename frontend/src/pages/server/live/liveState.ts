// The live view's state machine: one session at a time, and only that session's events apply.

export type LiveView = "idle" | "connecting" | "connected" | "live" | "ended" | "error";

export type LiveSessionDetails = {
  sessionId: string;
  serverId: string;
  intervalSecs: number;
  maxSeconds: number;
  demo: boolean;
};

export type LiveSample = {
  t: number;
  cpuPercent?: number | null;
  memPercent?: number | null;
  [field: string]: unknown;
};

export type LiveEvent =
  | { sessionId: string; kind: "sample"; sample: LiveSample }
  | { sessionId: string; kind: "status"; state: string; message?: string | null; hint?: string | null };

export type LiveProblem = { text: string; hint: string | null };

export type LiveState = {
  view: LiveView;
  sessionId: string | null;
  info: LiveSessionDetails | null;
  samples: LiveSample[];
  problem: LiveProblem | null;
  startedAt: number | null;
};

export type LiveAction =
  | { type: "start" }
  | { type: "started"; info: LiveSessionDetails; at: number }
  | { type: "startFailed"; message: string }
  | { type: "event"; event: LiveEvent }
  | { type: "stop" };

export const MAX_LIVE_SAMPLES = 150;

export const initialLiveState: LiveState = {
  view: "idle",
  sessionId: null,
  info: null,
  samples: [],
  problem: null,
  startedAt: null,
};

export function isActive(view: LiveView): boolean {
  return view === "connecting" || view === "connected" || view === "live";
}

function applyEvent(state: LiveState, event: LiveEvent): LiveState {
  if (state.sessionId === null || event.sessionId !== state.sessionId) return state;
  if (event.kind === "sample") {
    const samples = [...state.samples, event.sample].slice(-MAX_LIVE_SAMPLES);
    return { ...state, view: "live", samples };
  }
  if (event.state === "connected") return state.view === "live" ? state : { ...state, view: "connected" };
  if (event.state === "error") {
    const problem = event.message ? { text: event.message, hint: event.hint ?? null } : null;
    return { ...state, sessionId: null, view: "error", problem };
  }
  return { ...state, sessionId: null, view: "ended" };
}

export function liveReducer(state: LiveState, action: LiveAction): LiveState {
  switch (action.type) {
    case "start":
      return { ...state, view: "connecting", sessionId: null, samples: [], problem: null, startedAt: null };
    case "started":
      // A start answered after Stop or a newer start belongs to nobody; the caller ends it.
      if (state.view !== "connecting" || state.sessionId !== null) return state;
      return { ...state, sessionId: action.info.sessionId, info: action.info, startedAt: action.at };
    case "startFailed":
      if (state.view !== "connecting" || state.sessionId !== null) return state;
      return { ...state, view: "error", problem: { text: action.message, hint: null } };
    case "event":
      return applyEvent(state, action.event);
    case "stop":
      return { ...state, sessionId: null, view: "ended" };
  }
}

export function elapsedSeconds(state: LiveState, now: number): number {
  return state.startedAt === null ? 0 : Math.max(0, Math.floor((now - state.startedAt) / 1000));
}

// Null until the start has been answered.
export function remainingSeconds(state: LiveState, now: number): number | null {
  if (state.startedAt === null || state.info === null) return null;
  return Math.max(0, state.info.maxSeconds - elapsedSeconds(state, now));
}

export function formatCountdown(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
