// The health history and settings pages in demo mode, in the real window. Each scenario starts
// from fresh demo data.
//   node history-settings.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";

import { e2eHarness, Key, waitFor } from "./harness.mjs";
import { ArrowRight, holdKey } from "./keyboard.mjs";

const h = e2eHarness();

async function freshSession(t, name) {
  const session = await h.startSession(name, { home: await h.freshHome(name) });
  t.after(() => session.close());
  return session;
}

// The run rows of the history table, newest first, as their cells' texts.
const runRows = (session) =>
  session.script(
    "return [...document.querySelectorAll('main tbody tr')].filter((row) => row.querySelector('[aria-label^=\"Show failures of \"]'))" +
      ".map((row) => [...row.cells].slice(1).map((cell) => cell.innerText.replace(/\\s+/g, ' ').trim()));",
  );

// The newest run's toggle; each one's name says which run it opens.
const firstRunToggle = 'main tbody tr [aria-label^="Show failures of "]';

async function storedSettings(session) {
  const reply = await h.callClient(session, "CvnClient.api.getSettings()");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value.settings;
}

test("the history lists the seeded run, then the Check All run with its failure", async (t) => {
  const session = await freshSession(t, "history");
  await session.go("#/history", "Health History");
  await session.waitText(
    "Every manual check run, with outcome counts. Per-server charts live on each server's History tab.",
  );
  const before = await waitFor("the seeded run", async () => {
    const rows = await runRows(session);
    return rows.length > 0 ? rows : null;
  });
  assert.equal(before.length, 1);
  // Scope, status, requested, succeeded, failed, skipped/cancelled.
  assert.deepEqual(before[0].slice(1, 7), ["Check All demo", "Completed", "9", "0", "0", "0"]);
  await session.click(firstRunToggle);
  await session.waitText("No failures in this run.");
  assert.equal(
    await session.script(`return document.querySelector('${firstRunToggle}').getAttribute('aria-expanded');`),
    "true",
  );

  await session.go("#/", "Overview");
  await session.clickNamed("Check All");
  await session.go("#/history", "Health History");
  // The page follows the new run until it ends, without a reload.
  const after = await waitFor("the finished Check All run", async () => {
    const rows = await runRows(session);
    return rows.length === 2 && rows[0][2] === "Completed" ? rows : null;
  });
  assert.deepEqual(after[0].slice(1, 7), ["Check All demo", "Completed", "9", "7", "1", "1"]);
  assert.match(after[0][7], /^\d+(\.\d+)? ?(ms|s)$/);
  assert.deepEqual(after[1].slice(1, 7), before[0].slice(1, 7));
  const toggleNames = await session.script(
    `return [...document.querySelectorAll('${firstRunToggle}')].map((toggle) => toggle.getAttribute('aria-label'));`,
  );
  assert.equal(new Set(toggleNames).size, 2, `each run's toggle names its run: ${toggleNames}`);

  await session.click(firstRunToggle);
  const failures = await session.waitText(/Timed out\s+acme-legacy\s+The connection timed out\./);
  assert.match(
    failures,
    /acme-legacy\s+The connection timed out\..*connect to host 203\.0\.113\.15 port 22: Connection timed out/,
  );
  await session.screenshot("history-run-opened");

  // The failure names its server with a link to its page.
  await session.clickNamed("acme-legacy", { role: "link" });
  await waitFor("acme-legacy's page", () =>
    session.script("return document.querySelector('main h1')?.textContent === 'acme-legacy';"),
  );
  await session.waitText("Last check failed");

  // Its local record removed, the run keeps its failed count, and its opened row says that the
  // details went with the server. (The window offers the removal only for servers Dizoz no
  // longer returns.)
  const serverId = decodeURIComponent(
    await session.script("return location.hash.replace(/^#\\/servers\\//, '').replace(/[?].*$/, '');"),
  );
  const removed = await h.callClient(session, `CvnClient.api.deleteLocalServer(${JSON.stringify(serverId)})`);
  assert.equal(removed.ok, true, JSON.stringify(removed));
  await session.reload();
  await session.go("#/history", "Health History");
  const kept = await waitFor("the runs after the removal", async () => {
    const rows = await runRows(session);
    return rows.length === 2 ? rows : null;
  });
  assert.deepEqual(kept[0].slice(1, 7), after[0].slice(1, 7));
  await session.click(firstRunToggle);
  const missing = await session.waitText(
    "No details are stored for 1 failed check. They could not be stored, or their servers have been removed since.",
  );
  assert.doesNotMatch(missing, /No failures in this run\./);
  for (const dark of [false, true]) {
    await session.script("document.documentElement.classList.toggle('dark', arguments[0]); return null;", [dark]);
    await session.screenshot(`history-run-details-gone-${dark ? "dark" : "light"}`);
  }
});

test("settings are checked in order before saving, and the status rules follow the edits", async (t) => {
  const session = await freshSession(t, "settings-rules");
  await session.go("#/settings", "Settings");
  const setNumber = async (label, text) => {
    const field = await session.field(label);
    // As a user would: erase what is there (typing puts the caret at the end), then type.
    await session.type(field, Key.Backspace.repeat(8) + text);
    await waitFor(`${label} to read ${text}`, () =>
      session.script("return document.querySelector('[data-e2e-field]').value === arguments[0];", [text]),
    );
  };
  const problem = () =>
    session.script(
      "return document.querySelector('main [role=alert], main .tone-status-critical')?.innerText.trim() ?? null;",
    );
  const saveShows = async (message) => {
    await session.clickNamed("Save changes");
    return waitFor(`the message ${message}`, async () => ((await problem()) === message ? message : null));
  };
  const original = await storedSettings(session);
  await session.waitText("Health thresholds");
  // Number fields keep to their size and leave each unit on one line.
  const layout = await session.script(
    "const units = [...document.querySelectorAll('main span')].filter((span) => ['%', '× cores', 'hours', 's'].includes(span.textContent));" +
      "const lines = (node) => { const range = document.createRange(); range.selectNodeContents(node); return range.getClientRects().length; };" +
      "return { units: units.map((span) => [span.textContent, lines(span)])," +
      " widest: Math.max(...[...document.querySelectorAll('main input[type=number]')].map((input) => input.offsetWidth)) };",
  );
  assert.ok(layout.units.length >= 12, JSON.stringify(layout));
  assert.deepEqual(
    layout.units.filter(([, count]) => count !== 1),
    [],
  );
  assert.ok(layout.widest <= 160, `a number field is ${layout.widest} px wide`);

  await setNumber("CPU warning", "0");
  await setNumber("Concurrent SSH checks (1–10)", "11");
  // The first broken rule in order is the only message; nothing is stored.
  await saveShows("CPU warning: Enter at least 1.");
  // The field it is about is marked, with the message right below it.
  const marked = await session.script(
    "const input = document.querySelector(arguments[0]); const note = document.getElementById(input.getAttribute('aria-describedby'));" +
      "return { invalid: input.getAttribute('aria-invalid'), note: note?.textContent, below: note ? note.getBoundingClientRect().top >= input.getBoundingClientRect().bottom : false };",
    [await session.field("CPU warning")],
  );
  assert.deepEqual(marked, { invalid: "true", note: "Enter at least 1.", below: true });
  await session.script(
    "document.querySelector('main .tone-status-critical').scrollIntoView({ block: 'center' }); return null;",
  );
  await session.screenshot("settings-rule-message");
  await setNumber("CPU warning", "95");
  await setNumber("CPU critical", "95");
  await saveShows("Concurrent SSH checks (1–10): At most 10");
  await setNumber("Concurrent SSH checks (1–10)", "");
  await saveShows("Concurrent SSH checks (1–10): Enter a number.");
  await setNumber("Concurrent SSH checks (1–10)", "4");
  await saveShows("CPU warning must be lower than critical.");
  assert.deepEqual(await storedSettings(session), original);

  await setNumber("CPU critical", "97");
  const rules = await session.bodyText();
  assert.match(rules, /Critical — CPU ≥ 97%, memory ≥ 95%/);
  assert.match(rules, /Warning — CPU ≥ 95%, memory ≥ 85%/);
  await session.clickNamed("Save changes");
  await session.waitText("Settings saved");
  await waitFor("the message to go", async () => (await problem()) === null);
  const saved = await storedSettings(session);
  assert.deepEqual([saved.thresholds.cpuWarning, saved.thresholds.cpuCritical, saved.concurrency], [95, 97, 4]);
});

test("the theme applies and is stored at once, and holds after a reload", async (t) => {
  const session = await freshSession(t, "theme");
  await session.go("#/settings", "Settings");
  const isDark = () =>
    session
      .script(
        "return document.documentElement.classList.contains('dark') && document.documentElement.dataset.theme === 'dark';",
      )
      .catch(() => false);
  assert.equal(await isDark(), false);
  await session.clickNamed("Dark", { role: "radio" });
  await waitFor("the dark page", isDark);
  assert.equal((await storedSettings(session)).theme, "dark");

  await session.reload();
  await waitFor("the settings page after the reload", () =>
    session.script("return document.querySelector('main h1')?.textContent === 'Settings';").catch(() => false),
  );
  assert.equal(await session.script("return document.documentElement.classList.contains('dark');"), true);
  await waitFor("Dark chosen", () =>
    session.script("return document.querySelector('[role=radio][aria-checked=true]')?.textContent === 'Dark';"),
  );
  await session.screenshot("settings-dark");

  await session.clickNamed("Light", { role: "radio" });
  await waitFor("the light page", async () =>
    session.script(
      "return !document.documentElement.classList.contains('dark') && document.documentElement.dataset.theme === 'light';",
    ),
  );
  assert.equal((await storedSettings(session)).theme, "light");
});

test("the switches, the terminal and the setup wizard save at once; swap critical waits for Save", async (t) => {
  // A terminal the catalogue finds in the user's own bin folder; choosing it never starts it.
  const home = await h.freshHome("settings-switches");
  await mkdir(path.join(home, ".local/bin"), { recursive: true });
  await writeFile(path.join(home, ".local/bin/kitty"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const session = await h.startSession("settings-switches", { home });
  t.after(() => session.close());
  await session.go("#/settings", "Settings");
  await session.waitText("Health thresholds");
  const original = await storedSettings(session);

  // Swap critical: 90 in the field, stored only by Save changes.
  await session.click(await session.field("Enable swap critical threshold"));
  const swap = await session.field("Swap critical");
  await waitFor("90 in the field", () =>
    session.script("return document.querySelector(arguments[0])?.value === '90';", [swap]),
  );
  await session.waitText(/Critical — .*, swap ≥ 90%, root filesystem read-only/);
  assert.equal((await storedSettings(session)).thresholds.swapCritical, null);

  // An unsaved edit goes along with the update switch, which saves at once.
  await session.type(await session.field("Stale after"), Key.Backspace.repeat(8) + "48");
  await session.click("main label [role=switch]");
  await waitFor(
    "the update switch stored",
    async () => (await storedSettings(session)).autoCheckUpdates === !original.autoCheckUpdates,
  );
  const withSwitch = await storedSettings(session);
  assert.equal(withSwitch.staleAfterHours, 48);
  assert.equal(withSwitch.thresholds.swapCritical, 90);

  // The terminal select offers the catalogue; an installed other choice is stored at once.
  const terminals = await h.callClient(session, "CvnClient.api.listTerminalApps()");
  assert.equal(terminals.ok, true, JSON.stringify(terminals));
  const options = await session.script(
    "const select = document.querySelector(arguments[0]);" +
      "return [...select.options].map((option) => ({ id: option.value, text: option.textContent, disabled: option.disabled }));",
    [await session.field("Terminal app")],
  );
  assert.deepEqual(
    options,
    terminals.value.map((app) => ({
      id: app.id,
      text: app.installed ? app.name : `${app.name} (not installed)`,
      disabled: !app.installed,
    })),
  );
  assert.deepEqual(
    options.find((option) => option.id === "kitty"),
    { id: "kitty", text: "kitty", disabled: false },
  );
  assert.notEqual(original.preferredTerminal, "kitty");
  await session.click('[data-e2e-field] option[value="kitty"]');
  await waitFor("the terminal stored", async () => (await storedSettings(session)).preferredTerminal === "kitty");

  // With companies in place the overview would not offer the wizard: the button opens it itself.
  await session.clickNamed("Show the setup wizard again");
  await waitFor("the wizard flag stored", async () => (await storedSettings(session)).onboardingCompleted === false);
  await session.waitText("Connect your first Dizoz account");
  assert.equal(await session.script("return location.hash;"), "#/welcome");
});

test("Data & security tells where the data is and what the keyring means on Linux", async (t) => {
  const session = await freshSession(t, "data-security");
  await session.go("#/settings", "Settings");
  const text = await session.waitText(/Version\s+0\.1\.8 \(demo mode\)/);
  assert.match(text, /Everything is local\. No telemetry, no cloud backend\./);
  assert.match(text, /Token storage\s+\S+/);
  assert.match(text, /Database\s+\/.*corvane/);
  assert.match(text, /App known_hosts\s+\//);
  assert.match(text, /OpenSSH client\s+\S+/);
  assert.match(text, /which also deletes its keyring token, then quit and delete the data folder above\./);
  assert.match(
    text,
    /Anyone with access to your user account can use your SSH agent and keyring; keep your screen locked\./,
  );
  assert.doesNotMatch(text, /macOS|keychain|Mac locked/);
  await session.script(
    "[...document.querySelectorAll('main h3, main [class*=CardTitle], main div')].find((node) => node.textContent.trim() === 'Data & security')?.scrollIntoView(); return null;",
  );
  await session.screenshot("settings-data-security");
});

test("a refused save from the header is brought into view; the theme follows the arrow keys; the saved toast keeps off Save", async (t) => {
  const session = await freshSession(t, "settings-refusal");
  await session.go("#/settings", "Settings");
  await session.waitText("Health thresholds");
  const isDark = () => session.script("return document.documentElement.classList.contains('dark');");
  const original = await storedSettings(session);

  // The theme group is one stop that enters at the chosen theme; each arrow chooses, and saves, the next.
  const chosen = await session.script(
    "const group = document.querySelector('[role=radiogroup][aria-label=Theme]'); group.focus();" +
      "return document.activeElement.getAttribute('aria-checked') === 'true' ? document.activeElement.textContent : null;",
  );
  assert.equal(chosen, "System");
  const chosenByArrow = (theme) =>
    holdKey(h, session, ArrowRight, `${theme} chosen by the arrow`, async () => {
      const focused = await session.focused();
      return (
        focused.text === theme &&
        (await session.script("return document.activeElement.getAttribute('aria-checked');")) === "true"
      );
    });
  await chosenByArrow("Light");
  await chosenByArrow("Dark");
  await waitFor(
    "the dark page, stored",
    async () => (await isDark()) && (await storedSettings(session)).theme === "dark",
  );

  // From the Checks card at the bottom, Save changes in the sticky header refuses a timeout of 61.
  const timeout = await session.field("Diagnostics timeout");
  await session.type(timeout, Key.Backspace.repeat(8) + "61");
  await session.script(
    "document.querySelector('main').scrollTop = document.querySelector('main').scrollHeight; return null;",
  );
  await session.clickNamed("Save changes");
  const shown = await waitFor("the message in view and focused", () =>
    session.script(
      "const box = [...document.querySelectorAll('main .tone-status-critical')].find((node) => node.innerText.trim() === 'Diagnostics timeout: Enter at most 60.');" +
        "if (!box) return null; const rect = box.getBoundingClientRect(); const header = document.querySelector('main header').getBoundingClientRect();" +
        "const focused = document.activeElement.contains(box);" +
        "return focused && rect.top >= header.bottom && rect.bottom <= window.innerHeight ? { top: rect.top, headerBottom: header.bottom } : null;",
    ),
  );
  assert.ok(shown.top - shown.headerBottom < 60, JSON.stringify(shown));
  await session.screenshot("settings-refused-save-dark");
  assert.equal((await storedSettings(session)).sshCommandTimeoutSecs, original.sshCommandTimeoutSecs);

  // Fixed and saved: the toast comes to rest below the header, clear of Save changes.
  await session.type(timeout, Key.Backspace.repeat(8) + "45");
  await session.clickNamed("Save changes");
  const toast = await waitFor("the saved toast at rest", () =>
    session.script(
      "const toast = [...document.querySelectorAll('[data-sonner-toast][data-mounted=true]')].find((node) => node.textContent.includes('Settings saved'));" +
        "if (!toast || toast.getAnimations({ subtree: true }).length > 0) return null;" +
        "const box = toast.getBoundingClientRect(); const save = [...document.querySelectorAll('main header button')].find((node) => node.textContent.trim() === 'Save changes').getBoundingClientRect();" +
        "return { overlaps: save.left < box.right && box.left < save.right && save.top < box.bottom && box.top < save.bottom, top: box.top, saveBottom: save.bottom };",
    ),
  );
  assert.equal(toast.overlaps, false, JSON.stringify(toast));
  await session.screenshot("settings-saved-toast-dark");
  assert.equal((await storedSettings(session)).sshCommandTimeoutSecs, 45);
});
