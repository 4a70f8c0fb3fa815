// `cmake --install` into a temporary prefix: the tree it makes, its desktop entry, and the installed
// program run from there with the build and source folders hidden from it.
// Run by CTest: node install.test.mjs BINARY FRONTEND_DIR BUILD_DIR SOURCE_DIR CMAKE
import assert from "node:assert/strict";
import { chmod, mkdtemp, readdir, readFile, readlink, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { e2eHarness, run, waitFor } from "../e2e/harness.mjs";

const h = e2eHarness();
const [buildDir, sourceDir, cmake] = process.argv.slice(4).map((arg) => path.resolve(arg));
assert.ok(buildDir && sourceDir && cmake, "usage: node install.test.mjs BINARY FRONTEND_DIR BUILD_DIR SOURCE_DIR CMAKE");

const appId = "com.brenlow.corvane";
const icons = "share/icons/hicolor";
let prefix;

before(async () => {
  prefix = await mkdtemp(path.join(tmpdir(), "cvn-prefix-"));
  await run(cmake, ["--install", buildDir, "--prefix", prefix]);
});

after(() => rm(prefix, { recursive: true, force: true }));

async function filesUnder(folder, base = folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...(await filesUnder(full, base)));
    else found.push(path.relative(base, full));
  }
  return found.sort();
}

// Width and height from a PNG's header chunk.
function pngSize(bytes) {
  assert.equal(bytes.subarray(12, 16).toString("latin1"), "IHDR");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

function desktopEntry(text) {
  const lines = text.trim().split("\n");
  assert.equal(lines[0], "[Desktop Entry]");
  return Object.fromEntries(lines.slice(1).map((line) => line.split(/=(.*)/s).slice(0, 2)));
}

test("the prefix holds the program, its desktop entry and its icons, nothing else", async () => {
  assert.deepEqual(await filesUnder(prefix), [
    "bin/corvane",
    `share/applications/${appId}.desktop`,
    `${icons}/128x128/apps/${appId}.png`,
    `${icons}/256x256/apps/${appId}.png`,
    `${icons}/32x32/apps/${appId}.png`,
    `${icons}/scalable/apps/${appId}.svg`,
  ]);
  assert.equal((await stat(path.join(prefix, "bin/corvane"))).mode & 0o777, 0o755);
  for (const side of [32, 128, 256]) {
    const png = await readFile(path.join(prefix, `${icons}/${side}x${side}/apps/${appId}.png`));
    assert.deepEqual(pngSize(png), [side, side]);
  }
  const logo = await readFile(path.join(prefix, `${icons}/scalable/apps/${appId}.svg`));
  assert.ok(logo.equals(await readFile(path.join(h.frontendDir, "public/logo.svg"))), "the scalable icon is not the logo");
});

test("the desktop entry validates and starts the program by name with its icon", async () => {
  const file = path.join(prefix, `share/applications/${appId}.desktop`);
  // Hints and warnings are printed too; a clean entry prints nothing.
  const { stdout, stderr } = await run("desktop-file-validate", [file]);
  assert.equal(stdout + stderr, "");
  assert.deepEqual(desktopEntry(await readFile(file, "utf8")), {
    Type: "Application",
    Version: "1.4",
    Name: "Corvane",
    Comment: "Local-first, read-only SSH health dashboard for Dizoz fleets",
    Exec: "corvane",
    Icon: appId,
    Terminal: "false",
    Categories: "System;Monitor;",
    StartupWMClass: "Corvane",
  });
});

test("the installed program serves the overview with the build and source folders out of reach", async () => {
  const program = path.join(prefix, "bin/corvane");
  // A private mount namespace with empty folders over the build and the source; the build first,
  // as it may lie inside the source.
  const wrapper = path.join(h.work, "run-installed.sh");
  const unshare = process.getuid() === 0 ? "unshare --mount" : "unshare --map-root-user --mount";
  await writeFile(
    wrapper,
    "#!/bin/sh\n" +
      `exec ${unshare} sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" && shift 2 && exec "$@"' ` +
      `sh '${buildDir}' '${sourceDir}' '${program}' "$@"\n`,
  );
  await chmod(wrapper, 0o755);
  // Its theme icons are found where a desktop session looks for them.
  const dataDirs = [path.join(prefix, "share"), "/usr/local/share", "/usr/share"].join(":");
  const session = await h.startSession("installed", { program: wrapper, env: { XDG_DATA_DIRS: dataDirs } });

  assert.equal(await readlink(`/proc/${session.pid}/exe`), program);
  // What the program sees of the two folders, through its own mount namespace.
  for (const hidden of [path.join(buildDir, "CMakeCache.txt"), path.join(sourceDir, "CMakeLists.txt")]) {
    await assert.rejects(stat(`/proc/${session.pid}/root${hidden}`), { code: "ENOENT" }, hidden);
  }

  await waitFor("the overview", () =>
    session.script("return document.querySelector('main h1')?.textContent === 'Overview';"),
  );
  await session.waitText("DEMO MODE");
  await session.screenshot("installed-overview");

  const { stdout: tree } = await run("xwininfo", ["-root", "-tree", "-display", h.display]);
  const line = tree.split("\n").find((entry) => /"Corvane":/.test(entry));
  assert.ok(line, `no window titled Corvane in:\n${tree}`);
  const id = line.trim().split(/\s+/)[0];
  const { stdout: wmClass } = await run("xprop", ["-display", h.display, "-id", id, "WM_CLASS"]);
  const entry = desktopEntry(await readFile(path.join(prefix, `share/applications/${appId}.desktop`), "utf8"));
  assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "corvane", "${entry.StartupWMClass}"`);
  // The installed theme's icons at their sizes, not only the built-in 32 x 32 one.
  const { stdout: icon } = await run("xprop", ["-display", h.display, "-id", id, "_NET_WM_ICON"]);
  assert.match(icon, /Icon \(128 x 128\):/);
  assert.match(icon, /Icon \(32 x 32\):/);

  await session.close();
});
