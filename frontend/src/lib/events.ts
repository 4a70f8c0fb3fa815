import { shellBridge, type Unlisten } from "./bridge";

// Listens to one of the core's events through the shell's event channel. The handler gets the
// event's payload; the returned function stops the listening. Every failure is a rejection.
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return shellBridge().listen<T>(event, (shellEvent) => handler(shellEvent.payload));
}
