import { shellBridge } from "./bridge";
import { listen } from "./events";

type PreviewHost = { __CORVANE__?: unknown; __CVN_PREVIEW__?: unknown };

// The desktop shell's bridge is there and this is not a browser preview against a substitute bridge.
export function isNativeShell(): boolean {
  const host = globalThis as PreviewHost;
  return host.__CORVANE__ !== undefined && !host.__CVN_PREVIEW__;
}

export function shellCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return shellBridge().invoke(`shell:${name}`, args) as Promise<T>;
}

export const appVersion = () => shellCommand<string>("app.version");
export const startDragging = () => shellCommand<null>("window.start_dragging");
export const closeResource = (rid: number) => shellCommand<null>("resource.close", { rid });
export const restartApp = () => shellCommand<never>("process.restart");

export type Update = {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
};

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

type DownloadEventPayload = DownloadEvent & { rid: number };

// Null when the feed has nothing newer than the running program.
export const checkForUpdate = () => shellCommand<Update | null>("updater.check");

export async function downloadAndInstall(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const stop = await listen<DownloadEventPayload>("updater://download", (payload) => {
    if (payload.rid !== update.rid) return;
    const { rid: _rid, ...event } = payload;
    onEvent(event as DownloadEvent);
  });
  try {
    await shellCommand<null>("updater.download_and_install", { rid: update.rid });
  } finally {
    await stop().catch(() => undefined);
  }
}
