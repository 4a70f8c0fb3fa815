import type { CorvaneBridge, ShellEvent } from "../lib/bridge";

type Host = { __CORVANE__?: CorvaneBridge; __CVN_PREVIEW__?: boolean };
type Handler = (args: Record<string, unknown>) => unknown;

export type FakeShell = {
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  // Answers a command: a returned value resolves, a thrown one rejects.
  handle(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event?: string): number;
  callsOf(command: string): Array<Record<string, unknown>>;
};

// Stands in for the bridge the shell injects; commands without a handler reject like the core does.
export function installFakeShell(): FakeShell {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<number, { event: string; handler: (event: ShellEvent<unknown>) => void }>();
  let nextId = 1;
  const calls: FakeShell["calls"] = [];
  const bridge: CorvaneBridge = {
    invoke: async (command, args) => {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    listen: async <T>(event: string, handler: (event: ShellEvent<T>) => void) => {
      const id = nextId++;
      listeners.set(id, { event, handler: handler as (event: ShellEvent<unknown>) => void });
      return async () => {
        listeners.delete(id);
      };
    },
  };
  (globalThis as Host).__CORVANE__ = bridge;
  return {
    calls,
    handle: (command, handler) => handlers.set(command, handler),
    emit: (event, payload) => {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) listener.handler({ event, id, payload });
      }
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => event === undefined || l.event === event).length,
    callsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
  };
}

export function removeFakeShell(): void {
  delete (globalThis as Host).__CORVANE__;
  delete (globalThis as Host).__CVN_PREVIEW__;
}
