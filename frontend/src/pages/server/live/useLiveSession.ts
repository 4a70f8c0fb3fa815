import { useCallback, useEffect, useReducer, useRef, useState } from "react";

import { api, errorMessage } from "../../../lib/api";
import type { Unlisten } from "../../../lib/bridge";
import { listen } from "../../../lib/events";
import { initialLiveState, isActive, liveReducer, type LiveEvent, type LiveSessionDetails } from "./liveState";

const ignore = () => undefined;
const TICK_MS = 1000;

// One live session for as long as the component lives; leaving ends it in the core.
export function useLiveSession(serverId: string) {
  const [state, dispatch] = useReducer(liveReducer, initialLiveState);
  const [now, setNow] = useState(() => Date.now());
  // The id to stop, read synchronously by Stop and on leaving.
  const session = useRef<string | null>(null);
  // Each start or stop makes earlier start answers stale.
  const attempt = useRef(0);
  const alive = useRef(true);

  useEffect(() => {
    if (state.sessionId === null) session.current = null;
  }, [state.sessionId]);

  useEffect(() => {
    alive.current = true;
    let unlisten: Unlisten | null = null;
    listen<LiveEvent>("live-event", (event) => {
      if (alive.current) dispatch({ type: "event", event });
    }).then((stop) => {
      // The registration may complete after the tab has closed.
      if (alive.current) unlisten = stop;
      else void stop().catch(ignore);
    }, ignore);
    return () => {
      alive.current = false;
      attempt.current += 1;
      if (unlisten) void unlisten().catch(ignore);
      const id = session.current;
      session.current = null;
      if (id !== null) void api.stopLiveSession(id).catch(ignore);
    };
  }, []);

  const active = isActive(state.view);
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [active]);

  const start = useCallback(async () => {
    attempt.current += 1;
    const mine = attempt.current;
    session.current = null;
    dispatch({ type: "start" });
    try {
      const info = (await api.startLiveSession(serverId)) as LiveSessionDetails;
      if (!alive.current || attempt.current !== mine) {
        void api.stopLiveSession(info.sessionId).catch(ignore);
        return;
      }
      const at = Date.now();
      session.current = info.sessionId;
      setNow(at);
      dispatch({ type: "started", info, at });
    } catch (error) {
      if (alive.current && attempt.current === mine) dispatch({ type: "startFailed", message: errorMessage(error) });
    }
  }, [serverId]);

  const stop = useCallback(() => {
    attempt.current += 1;
    const id = session.current;
    session.current = null;
    dispatch({ type: "stop" });
    if (id !== null) void api.stopLiveSession(id).catch(ignore);
  }, []);

  return { state, now, start, stop };
}
