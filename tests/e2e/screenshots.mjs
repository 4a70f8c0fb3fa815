// Saves what a WebDriver session's window shows as a PNG in the build's e2e-screenshots folder.
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";

export function screenshotFolder(binary) {
  return path.join(path.dirname(binary), "e2e-screenshots");
}

// `must` is the caller's WebDriver call that fails on anything but 200.
export async function saveScreenshot(must, base, folder, name) {
  // What the DOM holds is painted by the second frame from now.
  await must("POST", `${base}/execute/async`, {
    script: "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
    args: [],
  });
  const png = Buffer.from(await must("GET", `${base}/screenshot`), "base64");
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  await writeFile(file, png);
  return file;
}
