// The server detail page's SSH tab, end to end: in demo mode against the fixture fleet, and in
// normal mode against a real sshd on 127.0.0.1 with keys of its own, through the host-key review
// to a health check and a live view of this very machine.
import assert from "node:assert/strict";
import { createConnection, createServer } from "node:net";
import { hostname, userInfo } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";

import { e2eHarness, Key, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

// The text of what the page shows inside `css`, or null while it is absent.
const textOf = (session, css) =>
  session.script("return document.querySelector(arguments[0])?.innerText ?? null;", [css]);
const valueOf = (session, css) => session.script("return document.querySelector(arguments[0])?.value ?? null;", [css]);

async function openSshTab(session, id, name) {
  await session.go(`#/servers/${id}?tab=ssh`, name);
  await session.waitText("Prefer an existing alias from ~/.ssh/config.");
}

// WebDriver's clear sets the value without the input event the page listens to; a typed
// character taken back with Backspace leaves the field empty the way a user does.
async function replaceText(session, css, text) {
  await session.clear(css);
  await session.type(css, text === "" ? "x" : text);
  if (text === "") await session.keys(Key.Backspace);
}

// A toast over the header would take a click meant for its buttons.
const noToasts = (session) =>
  waitFor("the toasts to go", () =>
    session.script("return document.querySelectorAll('[data-sonner-toast]').length === 0;"),
  );

test("demo mode: globex-staging's SSH tab checks, saves and keeps the failed test", async (t) => {
  const session = await h.startSession("ssh-demo", { home: await h.freshHome("ssh-demo") });
  t.after(() => session.close());
  const servers = await h.callClient(session, "CvnClient.api.listServers()");
  assert.equal(servers.ok, true, JSON.stringify(servers));
  const server = servers.value.find((item) => item.name === "globex-staging");
  assert.ok(server, "globex-staging is in the demo fleet");
  assert.equal(server.ssh, null);

  await t.test("a server without settings: alias mode, nothing to test or remove, Dizoz's address", async () => {
    await openSshTab(session, server.id, "globex-staging");
    await session.element('#ssh-alias option[value="globex-staging-root"]');
    assert.equal(
      await session.script("return document.querySelector('[role=radio][aria-checked=true]').textContent;"),
      "SSH config alias",
    );
    assert.equal(
      await session.script(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Test SSH').disabled;",
      ),
      true,
    );
    assert.equal(
      await session.script("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Remove');"),
      false,
    );
    await session.clickNamed("Manual host", { role: "radio" });
    // The manual fields come with the next render of the form.
    await waitFor("the manual host", async () => (await valueOf(session, "#ssh-host")) === "198.51.100.24");
    assert.equal(await valueOf(session, "#ssh-port"), "22");
    assert.equal(await valueOf(session, "#ssh-username"), "dizoz");
  });

  await t.test("invalid manual fields show their messages and nothing is saved", async () => {
    await replaceText(session, "#ssh-host", "web_.example.com");
    await replaceText(session, "#ssh-port", "0");
    await replaceText(session, "#ssh-identityFile", "id_ed25519");
    await session.clickNamed("Save");
    await session.waitText("Enter a valid hostname or IP address.");
    const shown = await session.bodyText();
    assert.match(shown, /Use an absolute path or ~\/…/);
    assert.equal(
      await session.script("return document.querySelector('#ssh-port').getAttribute('aria-invalid');"),
      "true",
    );
    await replaceText(session, "#ssh-host", "");
    await session.clickNamed("Save");
    await session.waitText("Enter a hostname or IP.");
    const detail = await h.callClient(session, `CvnClient.api.getServer(${JSON.stringify(server.id)})`);
    assert.equal(detail.value.item.ssh, null);
  });

  await t.test("the root alias warns, saves, and its failed test stays after the refresh", async () => {
    await session.clickNamed("SSH config alias", { role: "radio" });
    await session.click('#ssh-alias option[value="globex-staging-root"]');
    await session.waitText("This alias connects as root. The collector never needs root; prefer the dizoz user.");
    await session.clickNamed("Save");
    await session.waitText("SSH settings saved");
    await session.clickNamed("Test SSH");
    const shown = await session.waitText("ssh: root@198.51.100.24: Permission denied (publickey).");
    assert.match(shown, /SSH authentication failed \(the key was not accepted\)\./);
    // The status card is the refreshed server's: the same test's error, with the result still shown.
    const refreshed = await session.waitText("Last error");
    assert.match(refreshed, /Authentication failed/);
    assert.match(refreshed, /ssh: root@198\.51\.100\.24: Permission denied \(publickey\)\./);
    await session.screenshot("server-ssh-tab-demo");
  });

  await t.test("after a reload the stored settings and the failure are still there", async () => {
    await session.reload();
    await waitFor("the reloaded SSH tab", () =>
      session
        .script("return document.body.innerText.includes('Last error') && !!document.querySelector('#ssh-alias');")
        .catch(() => false),
    );
    assert.equal(await valueOf(session, "#ssh-alias"), "globex-staging-root");
    const shown = await session.bodyText();
    assert.match(shown, /Authentication failed/);
    assert.match(shown, /SSH authentication failed \(the key was not accepted\)\./);
    assert.ok(
      await session.script("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Remove');"),
    );
  });
});

// True once the server at 127.0.0.1:port sends an SSH banner.
function answersSsh(port) {
  return new Promise((resolve) => {
    // A busy sshd may take long to greet; one that will not closes the connection.
    const socket = createConnection({ host: "127.0.0.1", port });
    socket.once("data", (chunk) => {
      resolve(chunk.toString().startsWith("SSH-"));
      socket.destroy();
    });
    socket.once("error", () => resolve(false));
    socket.once("close", () => resolve(false));
  });
}

// An sshd of this test's own on loopback, with its own host key and one authorized client key.
async function startSshd(folder, { forceCommand } = {}) {
  await mkdir(folder, { recursive: true });
  await mkdir("/run/sshd", { recursive: true });
  const hostKey = path.join(folder, "host_ed25519");
  const clientKey = path.join(folder, "client_ed25519");
  for (const [key, comment] of [
    [hostKey, "e2e-host"],
    [clientKey, "e2e-client"],
  ]) {
    await run("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", key]);
  }
  await run("cp", [`${clientKey}.pub`, path.join(folder, "authorized_keys")]);
  const port = await h.claimPort();
  const config = path.join(folder, "sshd_config");
  await writeFile(
    config,
    [
      `ListenAddress 127.0.0.1:${port}`,
      `HostKey ${hostKey}`,
      `PidFile ${path.join(folder, "sshd.pid")}`,
      `AuthorizedKeysFile ${path.join(folder, "authorized_keys")}`,
      "UsePAM no",
      "StrictModes no",
      "PubkeyAuthentication yes",
      "PasswordAuthentication no",
      "KbdInteractiveAuthentication no",
      "PermitRootLogin prohibit-password",
      "UseDNS no",
      "PrintMotd no",
      "PrintLastLog no",
      // The login shell's rc files are slow here and have no business in these sessions.
      "SetEnv SHLVL=5",
      ...(forceCommand ? [`ForceCommand ${forceCommand}`] : []),
      "",
    ].join("\n"),
  );
  h.startProcess("/usr/sbin/sshd", ["-D", "-e", "-f", config, "-E", path.join(folder, "sshd.log")]);
  await waitFor("sshd's banner", () => answersSsh(port));
  return { port, hostKey, clientKey };
}

// A program home whose database holds one company and the server `serverId` at 127.0.0.1:`port`,
// and whatever `moreSql` adds; the first start creates the database, the rows then go straight in.
async function seedLoopbackServer(home, { accountId, serverId, dizozId, name, port, moreSql = () => "" }) {
  const setup = await h.startSession(`${serverId}-setup`, { demo: false, home });
  await waitFor("the start", async () => (await setup.log()).includes("Corvane started"));
  await setup.close();
  const stamp = "2025-01-01T00:00:00Z";
  await run("sqlite3", [
    setup.database,
    "INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) " +
      `VALUES ('${accountId}', 'Loopback Co', 'e2e-secret-ref', '${stamp}', '${stamp}');` +
      "INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, ssh_port, is_ready, first_synced_at, last_synced_at) " +
      `VALUES ('${serverId}', '${accountId}', ${dizozId}, '${name}', '127.0.0.1', ${port}, 1, '${stamp}', '${stamp}');` +
      moreSql(stamp),
  ]);
  return setup;
}

test("normal mode: manual settings, host-key review and trust, a check and a live view over a real sshd", async (t) => {
  const home = await h.freshHome("ssh-real");
  const sshd = await startSshd(path.join(home, "sshd"));

  await seedLoopbackServer(home, {
    accountId: "acct-ssh",
    serverId: "srv-ssh",
    dizozId: 301,
    name: "loopback-1",
    port: sshd.port,
  });

  const session = await h.startSession("ssh-real", { demo: false, home });
  t.after(() => session.close());
  const user = userInfo().username;

  await t.test("manual settings from the server's address and port, with this test's key", async () => {
    await openSshTab(session, "srv-ssh", "loopback-1");
    await session.clickNamed("Manual host", { role: "radio" });
    // The manual fields come with the next render of the form.
    await waitFor("the manual host", async () => (await valueOf(session, "#ssh-host")) === "127.0.0.1");
    assert.equal(await valueOf(session, "#ssh-port"), String(sshd.port));
    await replaceText(session, "#ssh-username", user);
    await session.type("#ssh-identityFile", sshd.clientKey);
    await session.clickNamed("Save");
    await session.waitText("SSH settings saved");
    const detail = await h.callClient(session, "CvnClient.api.getServer('srv-ssh')");
    assert.equal(detail.value.item.ssh.mode, "manual");
    assert.equal(detail.value.item.ssh.identityFile, sshd.clientKey);
  });

  await t.test("the first test stops at the unknown host key, whose fingerprint is sshd's own", async () => {
    await session.clickNamed("Test SSH");
    await session.waitText("Host key not trusted yet");
    await session.clickNamed("Review key");
    const shown = await waitFor("the scanned key", () => textOf(session, "[role=dialog] div.font-mono"));
    const { stdout } = await run("ssh-keygen", ["-lf", `${sshd.hostKey}.pub`]);
    const expected = stdout.trim().split(/\s+/)[1];
    assert.equal(shown.trim(), expected);
    const dialog = await textOf(session, "[role=dialog]");
    assert.match(dialog, new RegExp(`Host \\[127\\.0\\.0\\.1\\]:${sshd.port}`));
    assert.match(dialog, /I verified these fingerprints against a trusted source\./);
    await session.screenshot("server-ssh-host-key");
  });

  await t.test("trusting the key tests again and connects", async () => {
    await session.click("[role=dialog] button[role=checkbox]");
    await session.clickNamed("Trust this key");
    await session.waitText(/Connected in \d/);
    // The status card follows once the refreshed server arrives.
    const shown = await session.waitText("Verified by known_hosts");
    assert.match(shown, new RegExp(`${user}@127\\.0\\.0\\.1:${sshd.port}`));
    assert.match(shown, /Connected in \d/);
    await session.screenshot("server-ssh-tab");
  });

  await t.test("Check now shows this machine's hostname on the health tab", async () => {
    await noToasts(session);
    await session.clickNamed("Check now");
    await session.clickNamed("Health", { role: "tab" });
    await waitFor("the reported hostname", async () => {
      const shown = (await textOf(session, "main")) ?? "";
      return /Hostname/.test(shown) && shown.includes(hostname());
    });
  });

  await t.test("the live view connects, then reads", async () => {
    await session.clickNamed("Live", { role: "tab" });
    await watchLiveStatus(session);
    await session.clickNamed("Start live view");
    await waitFor("the live state", async () => {
      const shown = new Set((await liveTimes(session)).map(([, status]) => status));
      return shown.has("Connected · first reading in a moment") && shown.has("Live");
    }).catch(async (error) => {
      throw await withLiveTimes(session, error);
    });
    await session.screenshot("server-live-connected");
    await session.clickNamed("Stop");
    await session.waitText("Live view stopped");
  });

  await t.test("with twelve thousand processes here the lists say what they count", async () => {
    // More than one reading holds (about ten thousand of these), and few enough that a tick
    // usually stays inside the view's ten-second wait for a line on a loaded machine.
    const crowd = await startProcessCrowd(12000, "php-fpm8.3");
    t.after(() => crowd.kill("SIGKILL"));
    await watchLiveStatus(session);
    await session.clickNamed("Start again");
    const note = await session.waitText(/Only [\d,]+ of [\d,]+ processes fit in one reading/).catch(async (error) => {
      throw await withLiveTimes(session, error);
    });
    const [listed, total] = note
      .match(/Only ([\d,]+) of ([\d,]+) processes/)
      .slice(1)
      .map((count) => Number(count.replaceAll(",", "")));
    assert.ok(total >= 12000 && listed > 4000 && listed < total, note);
    await session.script(
      "[...document.querySelectorAll('main p')].find((p) => p.textContent.startsWith('Only '))?.scrollIntoView({ block: 'center' }); return null;",
    );
    for (const dark of [false, true]) {
      await session.script("document.documentElement.classList.toggle('dark', arguments[0]); return null;", [dark]);
      await session.screenshot(`server-live-processes-cut-${dark ? "dark" : "light"}`);
    }
    await session.script("document.documentElement.classList.remove('dark'); return null;");
    crowd.kill("SIGKILL");
    // On a machine as loaded as CI's, a tick over the crowd can outlast the view's wait while the
    // screenshots are taken, and the view ends; the next case starts a view of its own.
    await session.reload();
    await waitFor("the crowded view's ssh to end", async () => (await toolProcessesFor(sshd.port)).length === 0);
  });

  await t.test("a reload of the page ends its live view", async () => {
    const reading = async () => (await liveTimes(session)).at(-1)?.[1] === "Live";
    await session.go("#/servers/srv-ssh?tab=live", "loopback-1");
    await watchLiveStatus(session);
    await session.clickNamed("Start live view");
    await waitFor("a reading", reading).catch(async (error) => {
      throw await withLiveTimes(session, error);
    });
    await waitFor("the live view's ssh", async () => (await toolProcessesFor(sshd.port)).length === 1);
    assert.ok(await reading(), "the view still reads when the page goes");
    await session.reload();
    // Left alone, the view's ssh would run on unseen until the ten minutes are up.
    await waitFor("the live view's ssh to end", async () => (await toolProcessesFor(sshd.port)).length === 0);
  });
});

// Notes each status the live view shows, with its time since the watch began: one may last only
// until the next reading, too briefly to be polled, and the times tell a slow view from a stuck one.
async function watchLiveStatus(session) {
  await session.script(
    "window.__liveWatch?.disconnect(); window.__liveTimes = []; const t0 = performance.now();" +
      "const note = () => document.querySelectorAll('main .font-medium > span').forEach((node) => { const last = window.__liveTimes.at(-1); if (!last || last[1] !== node.textContent) window.__liveTimes.push([Math.round(performance.now() - t0), node.textContent]); });" +
      "window.__liveWatch = new MutationObserver(note); window.__liveWatch.observe(document.body, { subtree: true, childList: true, characterData: true }); note(); return null;",
  );
}

const liveTimes = (session) => session.script("return window.__liveTimes ?? [];");

// `error` with the statuses the view showed and the page's text.
async function withLiveTimes(session, error) {
  return new Error(
    `${error.message}; statuses: ${JSON.stringify(await liveTimes(session))}; page: ${await textOf(session, "main")}`,
  );
}

// `count` tiny processes named `name` on this machine, in a process group of their own; killing
// the leader ends them all.
async function startProcessCrowd(count, name) {
  const crowd = h.startProcess(path.join(path.dirname(h.binary), "process-crowd"), [String(count), name], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((resolve, reject) => {
    let said = "";
    crowd.stdout.on("data", (chunk) => {
      said += chunk;
      if (said.includes("ready\n")) resolve();
    });
    crowd.on("exit", (code) => reject(new Error(`the process crowd ended with ${code}`)));
  });
  return crowd;
}

test("normal mode: a key revoked in known_hosts is badged revoked wherever the page names the key", async (t) => {
  const home = await h.freshHome("ssh-revoked");
  const sshd = await startSshd(path.join(home, "sshd"));
  const user = userInfo().username;
  const setup = await seedLoopbackServer(home, {
    accountId: "acct-rev",
    serverId: "srv-rev",
    dizozId: 501,
    name: "revoked-1",
    port: sshd.port,
    moreSql: (stamp) =>
      "INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, use_agent, created_at, updated_at) " +
      `VALUES ('srv-rev', 'manual', '127.0.0.1', ${sshd.port}, '${user}', '${sshd.clientKey}', 0, '${stamp}', '${stamp}');`,
  });
  const hostKey = (await readFile(`${sshd.hostKey}.pub`, "utf8")).trim().split(/\s+/).slice(0, 2).join(" ");
  // The same key trusted and revoked: ssh refuses it as revoked.
  await writeFile(
    path.join(setup.dataFolder, "known_hosts"),
    `@revoked [127.0.0.1]:${sshd.port} ${hostKey}\n[127.0.0.1]:${sshd.port} ${hostKey}\n`,
  );
  const session = await h.startSession("ssh-revoked", { demo: false, home });
  t.after(() => session.close());

  await openSshTab(session, "srv-rev", "revoked-1");
  await session.clickNamed("Test SSH");
  await session.waitText("The server's host key has been revoked in known_hosts.");
  // The header, the connection card and the status card follow once the refreshed server arrives.
  await waitFor("the revoked badges", async () => {
    const main = (await textOf(session, "main")) ?? "";
    return (main.match(/Host key revoked/g) ?? []).length >= 2 && /REVOKED/.test(main);
  });
  const main = await textOf(session, "main");
  assert.doesNotMatch(main, /MISMATCH/);
  const detail = await h.callClient(session, "CvnClient.api.getServer('srv-rev')");
  assert.equal(detail.value.item.ssh.connectivityState, "host_key_mismatch");
  await session.screenshot("server-ssh-revoked");

  const saved = await h.callClient(
    session,
    "CvnClient.api.getSettings().then(({ settings }) => CvnClient.api.saveSettings({ ...settings, theme: 'dark' }))",
  );
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await session.reload();
  await waitFor("the dark page", () => session.script("return document.documentElement.classList.contains('dark');"));
  await session.waitText("REVOKED");
  await session.screenshot("server-ssh-revoked-dark");
});

// The program's processes of `program` to `port` running now: a check's, a connection test's or a
// live view's ssh, not the short `ssh -G` that resolves a target first. A zombie has no command
// line left.
async function toolProcessesFor(port, program = "/usr/bin/ssh") {
  const found = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const words = (await readFile(`/proc/${name}/cmdline`, "utf8").catch(() => "")).split("\0");
    if (words[0] !== program || words.includes("-G")) continue;
    const at = words.indexOf("-p");
    if (at >= 0 && words[at + 1] === String(port)) found.push(Number(name));
  }
  return found;
}

// An X server of one session's own, to be taken away from it.
async function startOwnDisplay() {
  const xvfb = h.startProcess(
    "Xvfb",
    ["-displayfd", "3", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
    {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    },
  );
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { display, xvfb };
}

test("however the program ends, a check, a connection test, a scan and a live view in flight leave none of their processes behind", async (t) => {
  const home = await h.freshHome("ssh-ending");
  // Busy without a word until its session ends, and then at once (ten minutes at most).
  const sshd = await startSshd(path.join(home, "sshd"), {
    forceCommand: "i=0; while [ $i -lt 600 ] && kill -0 $PPID 2>/dev/null; do i=$((i+1)); sleep 1; done",
  });
  // Takes connections and never says a word: a host-key scan waits on it to its own time limit.
  const silentSockets = new Set();
  let silentAccepted = 0;
  const silent = createServer((socket) => {
    silentAccepted += 1;
    silentSockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => silentSockets.delete(socket));
  });
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  t.after(() => {
    for (const socket of silentSockets) socket.destroy();
    silent.close();
  });
  const silentPort = silent.address().port;
  const user = userInfo().username;
  const setup = await seedLoopbackServer(home, {
    accountId: "acct-end",
    serverId: "srv-end",
    dizozId: 401,
    name: "hangs-1",
    port: sshd.port,
    moreSql: (stamp) =>
      "INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, use_agent, created_at, updated_at) " +
      `VALUES ('srv-end', 'manual', '127.0.0.1', ${sshd.port}, '${user}', '${sshd.clientKey}', 0, '${stamp}', '${stamp}');` +
      "INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, ssh_port, is_ready, first_synced_at, last_synced_at) " +
      `VALUES ('srv-scan', 'acct-end', 402, 'silent-1', '127.0.0.1', ${silentPort}, 1, '${stamp}', '${stamp}');` +
      "INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, use_agent, created_at, updated_at) " +
      `VALUES ('srv-scan', 'manual', '127.0.0.1', ${silentPort}, '${user}', NULL, 0, '${stamp}', '${stamp}');` +
      "INSERT INTO app_settings (key, value_json, updated_at) " +
      `VALUES ('app_settings', '{"sshConnectTimeoutSecs":30,"sshCommandTimeoutSecs":60}', '${stamp}');`,
  });
  const hostKey = (await readFile(`${sshd.hostKey}.pub`, "utf8")).trim().split(/\s+/).slice(0, 2).join(" ");
  await writeFile(path.join(setup.dataFolder, "known_hosts"), `[127.0.0.1]:${sshd.port} ${hostKey}\n`);
  const processesLeft = async () =>
    (await toolProcessesFor(sshd.port)).length + (await toolProcessesFor(silentPort, "/usr/bin/ssh-keyscan")).length;

  // Killed or losing its display, the program has no say in its end: its children go all the same.
  const endings = [
    { name: "closing the window", status: "0" },
    { name: "SIGTERM", signal: "SIGTERM", status: "0" },
    { name: "SIGHUP", signal: "SIGHUP", status: "0" },
    { name: "SIGKILL", signal: "SIGKILL", status: String(128 + 9) },
    { name: "the loss of its display", display: true, status: "1" },
  ];
  for (const [index, ending] of endings.entries()) {
    await t.test(`ended by ${ending.name}`, async () => {
      const own = ending.display ? await startOwnDisplay() : null;
      const session = await h.startSession(`ssh-ending-${index}`, {
        demo: false,
        home,
        env: own ? { DISPLAY: own.display } : {},
      });
      const started = await h.callClient(
        session,
        "(CvnClient.invokeCommand('test_ssh_connection', { serverId: 'srv-end' }).catch(() => {})," +
          " Promise.all([CvnClient.invokeCommand('check_server_health', { serverId: 'srv-end' })," +
          " CvnClient.invokeCommand('start_live_session', { serverId: 'srv-end' })]))",
      );
      assert.equal(started.ok, true, JSON.stringify(started));
      await waitFor(
        "the check's, the connection test's and the live view's ssh",
        async () => (await toolProcessesFor(sshd.port)).length === 3,
      );
      // The scan gives up after a few seconds of its own: it starts last. Its connection shows it
      // at once, where a look through every process of a busy machine may come too late.
      const acceptedBefore = silentAccepted;
      await h.callClient(
        session,
        "(CvnClient.invokeCommand('scan_host_key', { serverId: 'srv-scan' }).catch(() => {}), null)",
      );
      await waitFor("the scan", () => silentAccepted > acceptedBefore);
      if (own) {
        own.xvfb.kill("SIGKILL");
      } else if (ending.signal) {
        process.kill(session.pid, ending.signal);
      } else {
        await session.close();
      }
      await waitFor("the exit status", session.status);
      await h.webdriver("DELETE", session.base).catch(() => {});
      assert.equal(await session.status(), ending.status, await session.log());
      // Left alive, they would run on for minutes, until the server gave up.
      await waitFor("no process of the program left", async () => (await processesLeft()) === 0);
    });
  }
});
