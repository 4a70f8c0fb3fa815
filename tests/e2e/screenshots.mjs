// Saves what a WebDriver session's window shows as a PNG in the build's e2e-screenshots folder.
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

export function screenshotFolder(binary) {
  return path.join(path.dirname(binary), "e2e-screenshots");
}

// `must` is the caller's WebDriver call that fails on anything but 200.
export async function saveScreenshot(must, base, folder, name) {
  // What the DOM holds is painted by the second frame from now. The screenshot then waits for the
  // next frame the view presents, and an idle page whose frames go through shared memory (a machine
  // without a GPU render node) presents none: until it is taken, every frame changes an outline
  // that cannot be seen.
  await must("POST", `${base}/execute/async`, {
    script:
      "const done = arguments[0]; let on = false;" +
      "const tick = () => { on = !on; document.body.style.outline = on ? '1px solid transparent' : '';" +
      " window.__cvnScreenshotFrame = requestAnimationFrame(tick); };" +
      "requestAnimationFrame(() => requestAnimationFrame(() => { tick(); done(null); }));",
    args: [],
  });
  const png = Buffer.from(await must("GET", `${base}/screenshot`), "base64");
  await must("POST", `${base}/execute/sync`, {
    script: "cancelAnimationFrame(window.__cvnScreenshotFrame); document.body.style.outline = ''; return null;",
    args: [],
  });
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  await writeFile(file, png);
  return file;
}
