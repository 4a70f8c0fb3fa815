import { useSyncExternalStore } from "react";

// One timer for every relative time on screen: each reader asks the shared clock for its own text,
// and only a reader whose text changed draws again, so a table is never redrawn whole.

type Listener = () => void;

// Relative texts change by the minute at most; a tick this often keeps them within a few seconds.
export const clockTickMs = 10_000;

const listeners = new Set<Listener>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | undefined;

function tick(): void {
  now = Date.now();
  for (const listener of listeners) listener();
}

// A hidden window's timers are held back; on its return the times are brought up to date at once.
function onVisibilityChange(): void {
  if (document.visibilityState === "visible") tick();
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    now = Date.now();
    timer = setInterval(tick, clockTickMs);
    document.addEventListener("visibilitychange", onVisibilityChange);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size > 0) return;
    clearInterval(timer);
    timer = undefined;
    document.removeEventListener("visibilitychange", onVisibilityChange);
  };
}

// `read` turns the clock's time (ms since the epoch) into what the caller shows; the caller draws
// again only when that value changes.
export function useClock<T>(read: (nowMs: number) => T): T {
  return useSyncExternalStore(subscribe, () => read(now));
}
