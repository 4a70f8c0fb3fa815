// The command bridge that the desktop shell injects into its own pages before any page script runs.

export type ShellEvent<T> = { event: string; id: number; payload: T };
export type Unlisten = () => Promise<void>;

export interface CorvaneBridge {
  // Resolves with the command's JSON result; rejects with the core's error value or a plain text.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten>;
}

type BridgeHost = { __CORVANE__?: CorvaneBridge };

// Undefined outside the desktop shell (a plain browser, the unit tests); callers then fail with the
// runtime's own error about the missing object.
export function shellBridge(): CorvaneBridge {
  return (globalThis as BridgeHost).__CORVANE__ as CorvaneBridge;
}
