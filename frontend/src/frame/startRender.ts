// How long the first render waits for the start's figures: the core answers in a few
// milliseconds, and a first frame with them spares the window a frame of placeholders. A slow
// answer does not keep the window empty.
export const START_DATA_WAIT_MS = 150;

// The route the window opens on, from the address's hash: "" and "#/" are the overview.
export function startRoute(hash: string): string {
  const path = hash.replace(/^#/, "").split("?")[0] ?? "";
  return path === "" ? "/" : path;
}

// Renders once the start's figures are in, or after the wait, whichever comes first.
export function renderWhenStartDataIn(
  startData: Promise<void>,
  render: () => void,
  waitMs = START_DATA_WAIT_MS,
): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waited = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, waitMs);
  });
  return Promise.race([startData, waited]).then(() => {
    clearTimeout(timer);
    render();
  });
}
