// End-to-end tests of the desktop program: the real binary under Xvfb, driven through
// WebKitWebDriver with plain HTTP. Run by CTest: node desktop.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmod, copyFile, mkdir, mkdtemp, readFile, readlink, readdir, stat, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import path from "node:path";
import { after, before, test } from "node:test";

import { dataFolder, e2eHarness, loopbackCertificate, run, waitFor } from "./harness.mjs";
import { saveScreenshot } from "./screenshots.mjs";

const h = e2eHarness();
const { binary, must, webdriver, startSession, callClient, callBridge } = h;
let probe;
let probeHits = 0;

before(async () => {
  probe = createServer((request, response) => {
    probeHits += 1;
    response.end("reached");
  });
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
});

after(() => probe?.close());

test("the window, the app scheme, the command client, the policy and the navigation guard", async (t) => {
  const session = await startSession("main");

  await t.test("the frame loads from the app scheme with the demo banner and the shell's version", async () => {
    assert.equal(await must("GET", `${session.base}/url`), "corvane://localhost/");
    assert.equal(await must("GET", `${session.base}/title`), "Corvane");
    const frame = await waitFor("the frame", () =>
      session.script(
        "const text = document.body.innerText;" +
          "return text.includes('v0.1.8') && text.includes('DEMO MODE') ? text : null;",
      ),
    );
    assert.match(frame, /DEMO MODE — fixture data from a mock Dizoz API and mock SSH\./);
    assert.match(frame, /Corvane/);
    for (const entry of ["Overview", "All Servers", "Health History", "Companies", "SSH Profiles", "Settings"]) {
      assert.match(frame, new RegExp(entry));
    }
    assert.match(frame, /No background health checks\. Servers are contacted only when you click Check\./);
    // The page is its own chunk and may still be loading when the frame is drawn.
    const title = await waitFor("the page's heading", () =>
      session.script("return document.querySelector('main h1')?.textContent || null;"),
    );
    assert.equal(title, "Overview");
    await saveScreenshot(must, session.base, h.screenshots, "frame-overview");
  });

  await t.test("a path no route matches draws nothing", async () => {
    await session.script("location.hash = '#/nowhere'; return null;");
    // Only the (empty) toast area stays in the root.
    await waitFor("the blank page", () =>
      session.script(
        "return !document.querySelector('nav, main, aside, header') && document.body.innerText.trim() === '';",
      ),
    );
    await session.script("location.hash = '#/'; return null;");
    await waitFor("the overview again", () =>
      session.script("return document.querySelector('main h1')?.textContent === 'Overview';"),
    );
  });

  await t.test("the saved dark theme is in effect at reload", async () => {
    const saved = await callClient(
      session,
      "CvnClient.api.getSettings().then(({ settings }) => CvnClient.api.saveSettings({ ...settings, theme: 'dark' }))",
    );
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await session.reload();
    await waitFor("the dark page", () =>
      session
        .script(
          "const root = document.documentElement;" +
            "return root.classList.contains('dark') && root.dataset.theme === 'dark' && !!document.querySelector('main h1');",
        )
        .catch(() => false),
    );
    assert.equal(await session.script("return localStorage.getItem('cvn-theme');"), "dark");
    await saveScreenshot(must, session.base, h.screenshots, "frame-dark");
    const back = await callClient(
      session,
      "CvnClient.api.getSettings().then(({ settings }) => CvnClient.api.saveSettings({ ...settings, theme: 'system' }))",
    );
    assert.equal(back.ok, true, JSON.stringify(back));
    // The later subtests start from the app's own first address.
    await webdriver("POST", `${session.base}/url`, { url: "corvane://localhost/" });
    await waitFor(
      "the first address",
      async () => (await must("GET", `${session.base}/url`)) === "corvane://localhost/",
    );
  });

  await t.test("the window is titled Corvane, 1360 x 860, and no smaller than 1024 x 640", async () => {
    const { stdout: tree } = await run("xwininfo", ["-root", "-tree", "-display", h.display]);
    const line = tree.split("\n").find((entry) => /"Corvane":/.test(entry));
    assert.ok(line, `no window titled Corvane in:\n${tree}`);
    assert.match(line, /\b1360x860\+/);
    const id = line.trim().split(/\s+/)[0];
    const { stdout: hints } = await run("xprop", ["-display", h.display, "-id", id, "WM_NORMAL_HINTS"]);
    assert.match(hints, /minimum size: 1024 by 640/);

    await must("POST", `${session.base}/window/rect`, { width: 800, height: 500 });
    const rect = await must("GET", `${session.base}/window/rect`);
    assert.deepEqual([rect.width, rect.height], [1024, 640]);
    await must("POST", `${session.base}/window/rect`, { width: 1360, height: 860 });
  });

  await t.test("the mapped window carries the built-in icon drawn from the logo at every size", async () => {
    const { stdout: tree } = await run("xwininfo", ["-root", "-tree", "-display", h.display]);
    const id = tree
      .split("\n")
      .find((entry) => /"Corvane":/.test(entry))
      .trim()
      .split(/\s+/)[0];
    // As numbers: for each icon its width, its height, then one ARGB value per pixel, row by row.
    const format = ["-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"];
    const { stdout } = await run("xprop", ["-display", h.display, "-id", id, ...format], { maxBuffer: 64 << 20 });
    assert.match(stdout, /^_NET_WM_ICON = /, stdout.slice(0, 200));
    const values = stdout
      .replace(/^_NET_WM_ICON = /, "")
      .split(",")
      .map(Number);
    const icons = new Map();
    for (let at = 0; at < values.length;) {
      const [width, height] = values.slice(at, at + 2);
      icons.set(width, values.slice(at + 2, at + 2 + width * height));
      assert.equal(width, height);
      at += 2 + width * height;
    }
    // A task bar or a switcher finds its size, none scaled up from the small one.
    assert.deepEqual(
      [...icons.keys()].sort((a, b) => a - b),
      [16, 32, 48, 64, 128, 256],
    );
    for (const [side, pixels] of icons) {
      const pixel = (x, y) => {
        const argb = pixels[y * side + x];
        return { alpha: argb >>> 24, red: (argb >>> 16) & 0xff, blue: argb & 0xff };
      };
      // The rounded corner is clear; above the first server bar is the opaque blue of the tile.
      assert.equal(pixel(0, 0).alpha, 0, `${side}`);
      const tile = pixel(side / 2, Math.round(side / 16));
      assert.equal(tile.alpha, 255, `${side}: ${JSON.stringify(tile)}`);
      assert.ok(tile.blue > 200 && tile.red < 100, `${side}: ${JSON.stringify(tile)}`);
    }
  });

  await t.test("a call through the command client answers the version", async () => {
    const reply = await callClient(session, "CvnClient.api.getAppInfo()");
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.version, "0.1.8");
    assert.equal(reply.value.demoMode, true);
  });

  await t.test("text beyond ASCII comes through the command client as it was stored", async () => {
    const name = "Zoë · Bäckerei … 🚀";
    const reply = await callClient(
      session,
      "(async () => { const [first] = await CvnClient.api.listAccounts();" +
        " await CvnClient.api.updateAccount({ id: first.id, displayName: arguments[0], color: first.color });" +
        " const renamed = (await CvnClient.api.listAccounts()).find((account) => account.id === first.id);" +
        " await CvnClient.api.updateAccount({ id: first.id, displayName: first.displayName, color: first.color });" +
        " return renamed.displayName; })()",
      [name],
    );
    assert.deepEqual(reply, { ok: true, value: name });
  });

  await t.test("an unknown command is an internal ApiError with the not-found text", async () => {
    const reply = await callClient(session, "CvnClient.invokeCommand('no_such_command', {})");
    assert.deepEqual(reply, {
      ok: false,
      name: "ApiError",
      kind: "internal",
      message: "Command no_such_command not found",
    });
  });

  await t.test("only the granted shell commands answer", async () => {
    assert.deepEqual(await callBridge(session, "shell:app.version", {}), { ok: true, value: "0.1.8" });
    assert.deepEqual(await callBridge(session, "shell:process.exit", { code: 0 }), {
      ok: false,
      error: "Shell command shell:process.exit is not allowed.",
    });

    const prefersDark = () => session.script("return matchMedia('(prefers-color-scheme: dark)').matches;");
    assert.deepEqual(await callBridge(session, "shell:window.set_theme", { theme: "dark" }), { ok: true, value: null });
    assert.equal(await waitFor("the dark theme", prefersDark), true);
    await callBridge(session, "shell:window.set_theme", { theme: null });
    await waitFor("the system theme again", async () => (await prefersDark()) === false);
  });

  await t.test("the page can listen to an event and stop listening", async () => {
    const outcome = await session.asyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.__CORVANE__.listen('data-changed', () => {})" +
        ".then((unlisten) => unlisten()).then(() => done('ok'), (error) => done(String(error)));",
    );
    assert.equal(outcome, "ok");
  });

  await t.test("the program's data folders are private to the user", async () => {
    const data = path.join(h.work, "home/.local/share/com.brenlow.corvane");
    for (const folder of [data, path.join(data, "webview"), path.join(h.work, "home/.cache/com.brenlow.corvane")]) {
      assert.equal((await stat(folder)).mode & 0o777, 0o700, folder);
    }
  });

  await t.test("the policy refuses a fetch to a loopback address and inline scripts", async () => {
    const { port } = probe.address();
    const outcome = await session.asyncScript(
      "const done = arguments[arguments.length - 1];" +
        "fetch(arguments[0]).then((r) => done('answered ' + r.status), (e) => done('refused ' + e.name));",
      [`http://127.0.0.1:${port}/probe`],
    );
    assert.equal(outcome, "refused TypeError");
    assert.equal(probeHits, 0);

    const ran = await session.script(
      "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';" +
        "document.head.appendChild(s); return window.__inlineRan === true;",
    );
    assert.equal(ran, false);
  });

  await t.test("a navigation to an outside https page is refused and logged", async () => {
    await webdriver("POST", `${session.base}/url`, { url: "https://dizoz.invalid/servers" });
    assert.equal(await must("GET", `${session.base}/url`), "corvane://localhost/");
    const line = await waitFor("the WARN line", async () =>
      (await session.log()).split("\n").find((entry) => entry.includes("blocked navigation away from the app")),
    );
    assert.match(line, / WARN corvane_lib::security::navigation: blocked navigation away from the app scheme=https$/);
  });

  await t.test("a command message from a foreign frame or without the page's key is refused unrun", async () => {
    const refused = JSON.stringify({ ok: false, error: "Commands are only taken from Corvane's own page." });
    const before = await callClient(session, "CvnClient.api.getSettings()");
    assert.equal(before.ok, true, JSON.stringify(before));
    const changed = { ...before.value.settings, concurrency: before.value.settings.concurrency === 3 ? 4 : 3 };
    const message = { cmd: "save_settings", args: JSON.stringify({ settings: changed }) };
    const post =
      "const done = arguments[arguments.length - 1];" +
      "const channel = window.webkit && window.webkit.messageHandlers.corvane;" +
      "if (!channel) { done('no channel'); return; }" +
      // The shell's answer is the text of the rejection.
      "channel.postMessage(arguments[0]).then((reply) => done('resolved ' + reply), (error) => done(String(error.message)));";

    // A frame of another origin (a sandbox has an opaque one) inside the program's page.
    await session.script(
      "const frame = document.createElement('iframe'); frame.id = 'foreign'; frame.sandbox = 'allow-scripts';" +
        "frame.srcdoc = '<p>foreign</p>'; document.body.appendChild(frame); return null;",
    );
    await waitFor("the foreign frame", () =>
      session.script("return document.getElementById('foreign')?.contentDocument === null;"),
    );
    const frameElement = await session.element("#foreign");
    await must("POST", `${session.base}/frame`, { id: { "element-6066-11e4-a52e-4f735466cecf": frameElement } });
    try {
      assert.equal(await session.script("return String(window.origin);"), "null");
      assert.equal(await session.asyncScript(post, [{ ...message, key: "0".repeat(64) }]), refused);
    } finally {
      await must("POST", `${session.base}/frame`, { id: null });
      await session.script("document.getElementById('foreign')?.remove(); return null;");
    }

    // The program's own main frame, but not through the injected bridge.
    assert.equal(await session.asyncScript(post, [message]), refused);
    assert.equal(await session.asyncScript(post, [{ ...message, key: "not the key" }]), refused);

    const after = await callClient(session, "CvnClient.api.getSettings()");
    assert.deepEqual(after.value.settings, before.value.settings);
    const warnings = (await session.log())
      .split("\n")
      .filter((entry) => entry.includes("refused a command from outside the app"));
    assert.equal(warnings.length, 3);
  });

  // WebKitGTK resolves every *.localhost name to 127.0.0.1: such a page is any local process's.
  await t.test("a page under http://corvane.localhost on a loopback port never loads", async () => {
    const { port } = probe.address();
    const blockedHttp = async () =>
      (await session.log())
        .split("\n")
        .filter((entry) => / blocked navigation away from the app scheme=http$/.test(entry)).length;
    const hitsBefore = probeHits;
    await webdriver("POST", `${session.base}/url`, { url: `http://corvane.localhost:${port}/` });
    await waitFor("the refused driver navigation", async () => (await blockedHttp()) === 1);
    await session.script("location.href = arguments[0]; return null;", [`http://corvane.localhost:${port}/page`]);
    await waitFor("the refused script navigation", async () => (await blockedHttp()) === 2);
    assert.equal(await must("GET", `${session.base}/url`), "corvane://localhost/");
    assert.equal(probeHits, hitsBefore);
    // The page is still the program's own and its bridge still answers.
    assert.deepEqual(await callBridge(session, "shell:app.version", {}), { ok: true, value: "0.1.8" });
  });

  await t.test("closing the window ends the process with status 0", async () => {
    await webdriver("DELETE", `${session.base}/window`);
    assert.equal(await waitFor("the exit status", session.status), "0");
  });
});

// One command through the headless driver beside the program, on the database of `home`.
async function ipcCommand(home, command) {
  const driver = spawn(path.join(path.dirname(binary), "corvane-ipc"), [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, ".local/share") },
    stdio: ["pipe", "pipe", "ignore"],
  });
  let output = "";
  driver.stdout.on("data", (chunk) => (output += chunk));
  driver.stdin.write(`${JSON.stringify({ id: 1, cmd: command, args: {} })}\n`);
  const line = await waitFor(`the driver's answer to ${command}`, () =>
    output.includes("\n") ? output.slice(0, output.indexOf("\n")) : null,
  );
  driver.stdin.end();
  await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.on("exit", resolve)));
  return JSON.parse(line);
}

test("a list of 639 servers comes through the command client in parts, whole and in order", async (t) => {
  // The demo fleet of nine, copied seventy times over with their samples under new ids and names.
  const home = await h.freshHome("parted");
  const first = await startSession("parted-seed", { home });
  await first.go("#/servers", "All Servers");
  await first.waitText(/\b9 of 9 servers\b/);
  await first.close();
  const columns = async (table) =>
    (await run("sqlite3", [first.database, `SELECT name FROM pragma_table_info('${table}')`])).stdout
      .trim()
      .split("\n");
  const copy = (table, changed) => {
    const names = columns(table);
    return names.then(
      (list) =>
        `INSERT INTO ${table} (${list.join(", ")}) SELECT ${list.map((c) => changed[c] ?? c).join(", ")} ` +
        `FROM ${table}, copies;`,
    );
  };
  const copies = "WITH RECURSIVE copies(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM copies WHERE i < 70) ";
  await run("sqlite3", [
    first.database,
    copies +
      (await copy("servers", {
        id: "id || '-' || i",
        dizoz_server_id: "dizoz_server_id + 1000 * i",
        name: "name || ' ' || (71 - i)",
      })) +
      copies +
      (await copy("health_samples", { id: "id || '-' || i", server_id: "server_id || '-' || i", run_id: "NULL" })),
  ]);
  const ipcHome = await h.freshHome("parted-ipc");
  await mkdir(dataFolder(ipcHome), { recursive: true, mode: 0o700 });
  await copyFile(first.database, path.join(dataFolder(ipcHome), "corvane.sqlite"));

  const session = await startSession("parted", { home });
  t.after(() => session.close());
  await session.go("#/servers", "All Servers");
  await session.waitText(/\b639 of 639 servers\b/);
  // The envelopes the page reads, counted as it parses them.
  const reply = await callClient(
    session,
    "(async () => { const parse = JSON.parse; let parts = 0;" +
      ' JSON.parse = (text) => { if (text.startsWith(\'{"ok":true,"more":\')) parts += 1; return parse(text); };' +
      " try { return { list: await CvnClient.api.listServers(), parts }; } finally { JSON.parse = parse; } })()",
  );
  assert.equal(reply.ok, true, JSON.stringify(reply));
  // Two parts of 250 and the closing 139; what waits when the page asks comes in one answer, so
  // the second part may come joined with the closing reply.
  assert.ok(reply.value.parts >= 1 && reply.value.parts <= 2, `the list came in ${reply.value.parts} parts`);
  const whole = await ipcCommand(ipcHome, "list_servers");
  assert.equal(whole.ok, true, JSON.stringify(whole));
  assert.equal(whole.value.length, 639);
  assert.deepEqual(reply.value.list, whole.value);
});

test("the core's events reach a page that listens, and stop after it unlistens", async (t) => {
  // Normal mode: the first start creates the database, which then gets one company and one
  // server without SSH settings, so a check of it is skipped and ends at once.
  const setup = await startSession("events-setup", { demo: false });
  t.after(() => setup.close());
  await waitFor("the start", async () => (await setup.log()).includes("Corvane started"));
  await webdriver("DELETE", `${setup.base}/window`);
  assert.equal(await waitFor("the exit status", setup.status), "0");
  const stamp = "2025-01-01T00:00:00Z";
  await run("sqlite3", [
    path.join(h.work, "home/.local/share/com.brenlow.corvane/corvane.sqlite"),
    "INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) " +
      `VALUES ('acct-e2e', 'E2E Company', 'e2e-secret-ref', '${stamp}', '${stamp}');` +
      "INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at) " +
      `VALUES ('srv-e2e', 'acct-e2e', 101, 'web-1', '${stamp}', '${stamp}');`,
  ]);

  const session = await startSession("events", { demo: false });
  t.after(() => session.close());
  // Resolves once the run's three events have arrived; every event stays recorded on the window.
  const first = await callClient(
    session,
    `(async () => {
      const seen = (window.__seen = []);
      let third;
      const arrived = new Promise((resolve) => (third = resolve));
      const record = (name) => (payload) => {
        seen.push({ name, payload });
        if (seen.length === 3) third();
      };
      window.__unlisten = await Promise.all([
        CvnClient.listen("health-run-progress", record("health-run-progress")),
        CvnClient.listen("data-changed", record("data-changed")),
      ]);
      const run = await CvnClient.invokeCommand("check_server_health", { serverId: arguments[0] });
      await arrived;
      return { run, seen: [...seen] };
    })()`,
    ["srv-e2e"],
  );
  assert.equal(first.ok, true, JSON.stringify(first));
  const { run: started, seen } = first.value;
  assert.equal(started.scope, "server");
  assert.equal(started.status, "running");
  assert.equal(started.requested, 1);
  assert.equal(started.skipped, 1);
  assert.equal(started.isDemo, false);

  const progress = (status) => ({
    name: "health-run-progress",
    payload: {
      runId: started.id,
      scope: "server",
      status,
      requested: 1,
      completed: 1,
      succeeded: 0,
      failed: 0,
      cancelled: 0,
      skipped: 1,
      inFlight: [],
      lastResult: null,
      isDemo: false,
    },
  });
  assert.deepEqual(seen, [progress("running"), progress("completed"), { name: "data-changed", payload: "health" }]);

  // A listener that stays tells when the second run's events have been handed to the page.
  const second = await callClient(
    session,
    `(async () => {
      await Promise.all(window.__unlisten.map((unlisten) => unlisten()));
      let changed;
      const arrived = new Promise((resolve) => (changed = resolve));
      const stop = await CvnClient.listen("data-changed", (payload) => changed(payload));
      const run = await CvnClient.invokeCommand("check_server_health", { serverId: arguments[0] });
      const payload = await arrived;
      await stop();
      return { runId: run.id, payload, seenSince: window.__seen.length - 3 };
    })()`,
    ["srv-e2e"],
  );
  assert.equal(second.ok, true, JSON.stringify(second));
  assert.notEqual(second.value.runId, started.id);
  assert.equal(second.value.payload, "health");
  assert.equal(second.value.seenSince, 0);
});

test("a restart runs the program again in the same process, and SIGTERM ends it with status 0", async () => {
  const session = await startSession("restart");
  await waitFor("the start", async () => (await session.log()).includes("Corvane started"));
  // The script's own answer is lost with the process image it ran in.
  await webdriver("POST", `${session.base}/execute/sync`, {
    script: "window.__CORVANE__.invoke('shell:process.restart', {}); return null;",
    args: [],
  });
  await waitFor("the second start", async () => (await session.log()).split("Corvane started").length === 3);
  process.kill(session.pid, 0); // still the same process
  process.kill(session.pid, "SIGTERM");
  assert.equal(await waitFor("the exit status", session.status), "0");
  await webdriver("DELETE", session.base).catch(() => {});
});

test("a second launch hands over to the running program and ends", async () => {
  const home = path.join(h.work, "single");
  const script =
    `"$0" >"$1/first.log" 2>&1 & first=$!\n` +
    `i=0; until grep -q "Corvane started" "$1/first.log"; do i=$((i+1)); [ $i -gt 1200 ] && exit 90; sleep 0.1; done\n` +
    `timeout 120 "$0" >"$1/second.log" 2>&1; echo "second=$?"\n` +
    `kill -0 "$first" && echo "first running"\n` +
    `kill -TERM "$first"; wait "$first"; echo "first=$?"\n`;
  const { stdout } = await run("dbus-run-session", ["--", "sh", "-c", script, binary, h.work], {
    // Demo mode: without WebDriver no test feed counts, and the built-in one is outside.
    env: {
      ...process.env,
      DISPLAY: h.display,
      HOME: home,
      XDG_DATA_HOME: path.join(home, "data"),
      NO_COLOR: "1",
      CVN_DEMO: "1",
    },
  });
  const outcome = stdout.split("\n").filter((line) => /^(first|second)\b/.test(line));
  assert.deepEqual(outcome, ["second=0", "first running", "first=0"]);
  const secondLog = await readFile(path.join(h.work, "second.log"), "utf8");
  assert.doesNotMatch(secondLog, /Corvane started/);
});

// The update feed of one test: HTTPS on 127.0.0.1 with its own certificate, answering the feed
// and the package that the test sets, and a minisign key pair made by the real minisign.
async function startUpdateFeed() {
  const dir = await mkdtemp(path.join(h.work, "feed-"));
  const { cert, key } = await loopbackCertificate(dir);
  const keys = async (name) => {
    const pair = { pub: path.join(dir, `${name}.pub`), secret: path.join(dir, `${name}.key`) };
    await run("minisign", ["-G", "-W", "-f", "-p", pair.pub, "-s", pair.secret]);
    pair.base64 = (await readFile(pair.pub)).toString("base64");
    return pair;
  };
  const state = { feed: null, package: null };
  const server = createHttpsServer({ cert: await readFile(cert), key: await readFile(key) }, (request, response) => {
    if (request.url === "/releases/update.json" && state.feed) {
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify(state.feed));
    } else if (request.url === "/pkg/corvane" && state.package) {
      response.setHeader("content-type", "application/octet-stream");
      response.end(state.package);
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  const sign = async (pair, content, comment) => {
    const file = path.join(dir, "package");
    await writeFile(file, content);
    await run("minisign", ["-S", "-s", pair.secret, "-m", file, "-x", `${file}.minisig`, "-t", comment]);
    return (await readFile(`${file}.minisig`)).toString("base64");
  };
  const offer = (version, content, signature) => {
    state.package = content;
    state.feed = {
      version,
      notes: "Signed update for the end-to-end test.",
      date: "2026-11-02T10:00:00Z",
      packages: { "linux-x86_64": { url: `${origin}/pkg/corvane`, signature } },
    };
  };
  return { cert, keys, sign, offer, origin, close: () => server.close() };
}

// A copy of the program in a folder of its own, which an update may replace.
async function programCopy(name) {
  const dir = await mkdtemp(path.join(h.work, `${name}-`));
  const copy = path.join(dir, "corvane");
  await copyFile(binary, copy);
  await chmod(copy, 0o755);
  return copy;
}

function clickButton(session, text) {
  return session.script(
    "const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);" +
      "if (!button || button.disabled) return false; button.click(); return true;",
    [text],
  );
}

const bodyText = (session) => session.script("return document.body.innerText;");

test("a signed update found by the silent check installs over the program and restarts it in place", async (t) => {
  const feed = await startUpdateFeed();
  t.after(() => feed.close());
  const release = await feed.keys("release");
  const program = await programCopy("update-good");
  // Still a working program: the bytes after the ELF image are never read.
  const pkg = Buffer.concat([await readFile(program), Buffer.from("\nsigned update 0.2.0\n")]);
  feed.offer("0.2.0", pkg, await feed.sign(release, pkg, "corvane 0.2.0 linux-x86_64"));

  const session = await startSession("update-good", {
    program,
    env: {
      CVN_UPDATE_ENDPOINT: `${feed.origin}/releases/update.json`,
      CVN_UPDATE_PUBKEY: release.base64,
      CVN_UPDATE_CA_FILE: feed.cert,
    },
  });
  t.after(() => session.close());
  await waitFor("the update pill", async () => (await bodyText(session)).includes("Update to v0.2.0"));
  assert.doesNotMatch(await bodyText(session), /Install & restart/); // a silent check opens no dialog
  assert.equal(await clickButton(session, "Update to v0.2.0"), true);
  await waitFor("the dialog", async () => (await bodyText(session)).includes("Corvane v0.2.0"));
  // It opens on "Later": a second Enter must not restart the program.
  await waitFor("the focus on Later", () =>
    session.script("return document.activeElement?.textContent.trim() === 'Later';"),
  );
  await saveScreenshot(must, session.base, h.screenshots, "update-dialog");
  await session.script("document.documentElement.classList.add('dark'); return null;");
  await saveScreenshot(must, session.base, h.screenshots, "update-dialog-dark");
  await session.script("document.documentElement.classList.remove('dark'); return null;");
  // The restart replaces the process image at once, and a page's answer sent in that moment can be
  // lost with it: the page's request for it is held at its channel until the dialog has been read.
  await session.script(
    "const channel = window.webkit.messageHandlers.corvane;" +
      "const send = channel.postMessage.bind(channel);" +
      "channel.postMessage = (message) => message.cmd !== 'shell:process.restart' ? send(message)" +
      " : new Promise((resolve) => { window.__cvnReleaseRestart = () => resolve(send(message)); });" +
      "return null;",
  );
  assert.equal(await clickButton(session, "Install & restart"), true);
  await waitFor("the held restart", () => session.script("return typeof window.__cvnReleaseRestart === 'function';"));
  assert.match(await bodyText(session), /Restarting…/);
  assert.match(await bodyText(session), /The update is installed\./);
  await saveScreenshot(must, session.base, h.screenshots, "update-restarting");
  // Its answer goes with the process image.
  await webdriver("POST", `${session.base}/execute/sync`, {
    script: "window.__cvnReleaseRestart(); return null;",
    args: [],
  }).catch(() => {});

  await waitFor("the restart", async () => (await session.log()).split("Corvane started").length === 3);
  process.kill(session.pid, 0); // the same process
  assert.deepEqual(await readFile(program), pkg);
  const exe = await readlink(`/proc/${session.pid}/exe`);
  assert.equal(exe, program);
  assert.doesNotMatch(exe, /\(deleted\)/);
  assert.deepEqual(await readdir(path.dirname(program)), ["corvane"]);
  // The driver lets a session go cleanly only once its program has ended.
  process.kill(session.pid, "SIGTERM");
  assert.equal(await waitFor("the exit status", session.status), "0");
});

test("an update signed with another key is refused and the program stays as it was", async (t) => {
  const feed = await startUpdateFeed();
  t.after(() => feed.close());
  const release = await feed.keys("release");
  const other = await feed.keys("other");
  const program = await programCopy("update-bad");
  const before = await readFile(program);
  const pkg = Buffer.concat([before, Buffer.from("\nforged\n")]);
  feed.offer("0.2.0", pkg, await feed.sign(other, pkg, "corvane 0.2.0 linux-x86_64"));

  const session = await startSession("update-bad", {
    program,
    env: {
      CVN_UPDATE_ENDPOINT: `${feed.origin}/releases/update.json`,
      CVN_UPDATE_PUBKEY: release.base64,
      CVN_UPDATE_CA_FILE: feed.cert,
    },
  });
  t.after(() => session.close());
  await waitFor("the update pill", async () => (await bodyText(session)).includes("Update to v0.2.0"));
  assert.equal(await clickButton(session, "Update to v0.2.0"), true);
  await waitFor("the dialog", async () => (await bodyText(session)).includes("Install & restart"));
  assert.equal(await clickButton(session, "Install & restart"), true);
  const text = await waitFor("the failure", async () => {
    const shown = await bodyText(session);
    return shown.includes("Update failed:") ? shown : null;
  });
  assert.match(text, /Update failed: The update was signed with another key\./);
  await saveScreenshot(must, session.base, h.screenshots, "update-failed");
  assert.deepEqual(await readFile(program), before);
  assert.deepEqual(await readdir(path.dirname(program)), ["corvane"]);
  assert.equal((await session.log()).split("Corvane started").length, 2);
});

// The tests run where only loopback answers (scripts/test-session): a lookup of the built-in feed's
// host would fail there at once, and show as the check's error.
test("outside demo mode the silent update check asks the harness's loopback feed and finds nothing", async (t) => {
  const home = await h.freshHome("update-quiet");
  const before = h.quietFeedRequests();
  const session = await startSession("update-quiet", { demo: false, home });
  t.after(() => session.close());
  // The update control is in the frame's sidebar, which the first-run welcome page goes without.
  await session.waitText("Welcome to Corvane");
  await session.clickNamed("Skip setup");
  await waitFor("the silent check at the loopback feed", () => h.quietFeedRequests() > before);
  const reply = await callBridge(session, "shell:updater.check", {});
  assert.deepEqual(reply, { ok: true, value: null });
  assert.equal(h.quietFeedRequests(), before + 2);
});

test("without a test feed, demo mode checks nothing", async (t) => {
  const session = await startSession("update-demo");
  t.after(() => session.close());
  const reply = await callBridge(session, "shell:updater.check", {});
  assert.deepEqual(reply, { ok: false, error: "Update checks are off in demo mode." });
});
