import { afterEach, describe, expect, it } from "vitest";

import type { CorvaneBridge, ShellEvent } from "./bridge";
import { listen } from "./events";

type Host = { __CORVANE__?: CorvaneBridge };
type Registered = { event: string; handler: (event: ShellEvent<unknown>) => void; stopped: boolean };

// Stands in for the shell's event channel: keeps each registration so the test can deliver to it.
function installBridge(): Registered[] {
  const registered: Registered[] = [];
  (globalThis as Host).__CORVANE__ = {
    invoke: () => Promise.reject(new Error("not used")),
    listen: <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
      const entry: Registered = { event, handler: handler as Registered["handler"], stopped: false };
      registered.push(entry);
      return Promise.resolve(async () => {
        entry.stopped = true;
      });
    },
  };
  return registered;
}

afterEach(() => {
  delete (globalThis as Host).__CORVANE__;
});

describe("listen", () => {
  it("registers the event by name and hands the handler only the payload", async () => {
    const registered = installBridge();
    const payloads: unknown[] = [];
    await listen<{ runId: string }>("health-run-progress", (payload) => payloads.push(payload));

    expect(registered.map((entry) => entry.event)).toEqual(["health-run-progress"]);
    registered[0].handler({ event: "health-run-progress", id: 7, payload: { runId: "r1" } });
    registered[0].handler({ event: "health-run-progress", id: 7, payload: { runId: "r2" } });
    expect(payloads).toEqual([{ runId: "r1" }, { runId: "r2" }]);
  });

  it("returns the channel's own stop function", async () => {
    const registered = installBridge();
    const unlisten = await listen("data-changed", () => {});
    expect(registered[0].stopped).toBe(false);
    await unlisten();
    expect(registered[0].stopped).toBe(true);
  });

  it("rejects, never throws, with the runtime's own error when the bridge is missing", async () => {
    const pending = listen("data-changed", () => {});
    await expect(pending).rejects.toThrow(TypeError);
  });
});
