import { describe, expect, it } from "vitest";

import {
  elapsedSeconds,
  formatCountdown,
  initialLiveState,
  liveReducer,
  MAX_LIVE_SAMPLES,
  remainingSeconds,
  type LiveAction,
  type LiveSessionDetails,
  type LiveState,
} from "./liveState";

const info = (sessionId: string): LiveSessionDetails => ({
  sessionId,
  serverId: "srv-1",
  intervalSecs: 2,
  maxSeconds: 600,
  demo: false,
});
const sample = (sessionId: string, t: number): LiveAction => ({
  type: "event",
  event: { sessionId, kind: "sample", sample: { t, cpuPercent: t } },
});
const status = (sessionId: string, state: string, message?: string, hint?: string): LiveAction => ({
  type: "event",
  event: { sessionId, kind: "status", state, message, hint },
});
const run = (actions: LiveAction[], from: LiveState = initialLiveState) => actions.reduce(liveReducer, from);
const started = (id = "s1", at = 1_000): LiveAction[] => [{ type: "start" }, { type: "started", info: info(id), at }];

describe("live view state", () => {
  it.each<[string, LiveAction[], Partial<LiveState>]>([
    ["start connects without a session yet", [{ type: "start" }], { view: "connecting", sessionId: null }],
    ["the start's answer keeps the session", started(), { view: "connecting", sessionId: "s1", startedAt: 1_000 }],
    ["connected", [...started(), status("s1", "connected")], { view: "connected" }],
    ["the first sample makes it live", [...started(), status("s1", "connected"), sample("s1", 1)], { view: "live" }],
    [
      "a late connected does not undo live",
      [...started(), sample("s1", 1), status("s1", "connected")],
      { view: "live" },
    ],
    [
      "another session's events are ignored",
      [...started(), sample("other", 1), status("other", "error", "x")],
      { view: "connecting", samples: [] },
    ],
    [
      "ended from the core shows no problem",
      [...started(), sample("s1", 1), status("s1", "ended", "time limit")],
      { view: "ended", sessionId: null, problem: null },
    ],
    [
      "error carries message and hint",
      [...started(), status("s1", "error", "Permission denied", "Check the key")],
      { view: "error", sessionId: null, problem: { text: "Permission denied", hint: "Check the key" } },
    ],
    ["error without a message has no problem", [...started(), status("s1", "error")], { view: "error", problem: null }],
    [
      "a failed start",
      [{ type: "start" }, { type: "startFailed", message: "No SSH settings" }],
      { view: "error", problem: { text: "No SSH settings", hint: null } },
    ],
    [
      "stop forgets the session and keeps the readings",
      [...started(), sample("s1", 1), { type: "stop" }],
      { view: "ended", sessionId: null, samples: [{ t: 1, cpuPercent: 1 }] },
    ],
    [
      "events after stop are ignored",
      [...started(), { type: "stop" }, sample("s1", 1)],
      { view: "ended", samples: [] },
    ],
    [
      "a start answered after stop is not adopted",
      [{ type: "start" }, { type: "stop" }, { type: "started", info: info("s1"), at: 5 }],
      { view: "ended", sessionId: null, startedAt: null },
    ],
    [
      "start again clears readings and problem",
      [...started(), sample("s1", 1), status("s1", "error", "boom"), { type: "start" }],
      { view: "connecting", samples: [], problem: null },
    ],
    [
      "a restart ignores the earlier session",
      [...started("s1"), { type: "stop" }, ...started("s2"), sample("s1", 1), sample("s2", 2)],
      { view: "live", samples: [{ t: 2, cpuPercent: 2 }] },
    ],
  ])("%s", (_, actions, expected) => expect(run(actions)).toMatchObject(expected));

  it(`keeps the newest ${MAX_LIVE_SAMPLES} samples, oldest first`, () => {
    const samples = Array.from({ length: MAX_LIVE_SAMPLES + 1 }, (_, index) => sample("s1", index));
    const state = run([...started(), ...samples]);
    expect(state.samples).toHaveLength(MAX_LIVE_SAMPLES);
    expect(state.samples[0].t).toBe(1);
    expect(state.samples.at(-1)?.t).toBe(MAX_LIVE_SAMPLES);
  });

  it("the countdown starts from the session's limit once the start is answered", () => {
    const connecting = run([{ type: "start" }]);
    expect(remainingSeconds(connecting, 5_000)).toBeNull();
    expect(elapsedSeconds(connecting, 5_000)).toBe(0);
    const state = run(started("s1", 10_000));
    expect(formatCountdown(remainingSeconds(state, 10_000) ?? -1)).toBe("10:00");
    expect(formatCountdown(remainingSeconds(state, 10_000 + 61_500) ?? -1)).toBe("8:59");
    expect(remainingSeconds(state, 10_000 + 700_000)).toBe(0);
  });
});
