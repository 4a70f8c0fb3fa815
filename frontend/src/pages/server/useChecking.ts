import { useRunProgress } from "../../lib/runProgressStore";

// Whoever started the run: the server is being checked while a running run lists it in flight.
export function useChecking(serverId: string): boolean {
  return useRunProgress().some(
    (run) => run.status === "running" && run.inFlight.some((server) => server.serverId === serverId),
  );
}
