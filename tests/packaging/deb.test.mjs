// The Debian package as cpack makes it from the build's install rules, read back with dpkg-deb.
// Run by CTest: node deb.test.mjs BUILD_DIR SOURCE_DIR CPACK
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

const run = promisify(execFile);
const [buildDir, sourceDir, cpack] = process.argv.slice(2);
assert.ok(buildDir && sourceDir && cpack, "usage: node deb.test.mjs BUILD_DIR SOURCE_DIR CPACK");

const description = "Local-first, read-only SSH health dashboard for Dizoz fleets";
const appId = "com.brenlow.corvane";
let work;
let architecture;

before(async () => {
  work = await mkdtemp(path.join(tmpdir(), "cvn-deb-"));
  architecture = (await run("dpkg", ["--print-architecture"])).stdout.trim();
  await run(cpack, ["--config", path.join(buildDir, "CPackConfig.cmake"), "-B", work]);
});

after(() => rm(work, { recursive: true, force: true }));

const deb = () => path.join(work, `corvane_0.1.8_${architecture}.deb`);

test("cpack makes the one package, named after the package and the program's version", async () => {
  const made = (await readdir(work)).filter((name) => name.endsWith(".deb"));
  assert.deepEqual(made, [path.basename(deb())]);
});

test("the control fields name the package, its version, the description and what it needs", async () => {
  const { stdout } = await run("dpkg-deb", ["-I", deb()]);
  const fields = Object.fromEntries(
    stdout
      .split("\n")
      .map((line) => /^ ([A-Za-z-]+): (.*)$/.exec(line))
      .filter(Boolean)
      .map(([, name, value]) => [name, value]),
  );
  assert.equal(fields.Package, "corvane");
  assert.equal(fields.Version, "0.1.8");
  assert.equal(fields.Architecture, architecture);
  // A summary line alone: no continuation lines follow it.
  assert.equal(fields.Description, description);
  assert.doesNotMatch(stdout, /^ Description: .*\n  /m);
  assert.equal(fields.Recommends, "gnome-keyring");

  // The ssh client the program runs and the monospace font the interface names, then what
  // dpkg-shlibdeps found for the linked libraries, each with the lowest version the binary's
  // symbols need where the library records one.
  const depends = fields.Depends.split(", ");
  assert.deepEqual(depends.slice(0, 2), ["openssh-client", "fonts-dejavu-core"]);
  const names = depends.map((entry) => entry.split(" ")[0]).sort();
  assert.deepEqual(names, [
    "fonts-dejavu-core",
    "libbrotli1",
    "libc6",
    "libcurl4",
    "libgcc-s1",
    "libgdk-pixbuf-2.0-0",
    "libglib2.0-0",
    "libgtk-3-0",
    "libjavascriptcoregtk-4.1-0",
    "libpcre2-8-0",
    "libsecret-1-0",
    "libsodium23",
    "libsoup-3.0-0",
    "libsqlite3-0",
    "libstdc++6",
    "libwebkit2gtk-4.1-0",
    "libx11-6",
    "openssh-client",
  ]);
  for (const name of ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsqlite3-0", "libsecret-1-0"]) {
    assert.match(fields.Depends, new RegExp(`${name.replace(/[.+]/g, "\\$&")} \\(>= [0-9.]+\\)`), name);
  }
});

test("the package holds the program, the desktop entry and the icons under /usr, nothing else", async () => {
  const { stdout } = await run("dpkg-deb", ["-c", deb()]);
  const entries = stdout
    .trim()
    .split("\n")
    .map((line) => {
      const [mode, owner, , , , ...name] = line.split(/\s+/);
      return { mode, owner, name: name.join(" ") };
    });
  const icons = "./usr/share/icons/hicolor/";
  const files = [
    "./usr/bin/corvane",
    `./usr/share/applications/${appId}.desktop`,
    `${icons}128x128/apps/${appId}.png`,
    `${icons}256x256/apps/${appId}.png`,
    `${icons}32x32/apps/${appId}.png`,
    `${icons}scalable/apps/${appId}.svg`,
  ];
  const folders = new Set();
  for (const file of files) {
    for (let folder = path.posix.dirname(file); folder !== "."; folder = path.posix.dirname(folder)) {
      folders.add(`${folder}/`);
    }
  }
  assert.deepEqual(entries.map((entry) => entry.name).sort(), [...files, ...folders].sort());
  for (const entry of entries) {
    assert.equal(entry.owner, "root/root", entry.name);
    const expected = entry.name.endsWith("/") ? "drwxr-xr-x" : entry.name === files[0] ? "-rwxr-xr-x" : "-rw-r--r--";
    assert.equal(entry.mode, expected, entry.name);
  }
});

test("the packaged desktop entry and logo are the build's own", async () => {
  const unpacked = path.join(work, "unpacked");
  await run("dpkg-deb", ["-x", deb(), unpacked]);
  const entry = await readFile(path.join(unpacked, `usr/share/applications/${appId}.desktop`), "utf8");
  assert.equal(entry, await readFile(path.join(buildDir, `packaging/${appId}.desktop`), "utf8"));
  assert.match(entry, /^Exec=corvane$/m);
  const logo = await readFile(path.join(unpacked, `usr/share/icons/hicolor/scalable/apps/${appId}.svg`));
  assert.ok(logo.equals(await readFile(path.join(sourceDir, "frontend/public/logo.svg"))), "the logo differs");
});
