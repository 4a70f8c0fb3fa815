// The one address the update check contacts; the shell carries the same feed.
export const UPDATE_FEED_URL = "https://releases.brenlow.com/corvane/releases/update.json";

export function feedHost(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}
