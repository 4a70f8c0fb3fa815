// Where the keyboard focus goes in the real window: buttons that turn busy keep it, a control that
// goes away hands it to the next place, a new page starts at its heading, and dialogs open on what
// comes first and give the focus back to the page control that opened them.
//   node focus.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { e2eHarness, Key, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

async function demoSession(t, name, options) {
  const session = await h.startSession(name, { home: await h.freshHome(name), ...options });
  t.after(() => session.close());
  return session;
}

// Watches where the focus goes from now on: every time it falls to nothing, and whether the
// button named `name` turns busy. Answers false when there is no such button yet.
const watchButton = (session, name) =>
  session.script(
    "const button = [...document.querySelectorAll('button')].find((node) =>" +
      " node.textContent.trim() === arguments[0] || node.getAttribute('aria-label') === arguments[0]);" +
      "if (!button) return false;" +
      "window.__cvnWatch?.observer.disconnect();" +
      "const watch = { button, busySeen: false, dropped: [], observer: new MutationObserver(() => {" +
      " if (button.getAttribute('aria-busy') === 'true') watch.busySeen = true; }) };" +
      "watch.observer.observe(button, { attributes: true });" +
      "window.__cvnWatch = watch;" +
      // The commands the page sends and their answers: a quick answer may come before the page
      // has drawn the button busy at all.
      "if (!window.__cvnCommands) { window.__cvnCommands = { sent: 0, answered: 0 };" +
      " const bridge = window.__CORVANE__; const invoke = bridge.invoke.bind(bridge);" +
      " bridge.invoke = (command, args) => { window.__cvnCommands.sent += 1;" +
      "  return invoke(command, args).finally(() => { window.__cvnCommands.answered += 1; }); }; }" +
      "watch.commandsBefore = window.__cvnCommands.sent;" +
      "if (!window.__cvnDropWatch) { window.__cvnDropWatch = true;" +
      " document.addEventListener('focusout', (event) => { if (!event.relatedTarget) window.__cvnWatch?.dropped.push(event.target.textContent.trim()); }, true); }" +
      "button.focus(); return document.activeElement === button;",
    [name],
  );

const focusState = (session) =>
  session.script(
    "const watch = window.__cvnWatch; const node = document.activeElement;" +
      "return { onButton: node === watch.button, focused: node === document.body ? 'body' : node.textContent.trim()," +
      " tag: node.tagName.toLowerCase(), dropped: watch.dropped, busy: watch.button.isConnected && watch.button.getAttribute('aria-busy') === 'true'," +
      " worked: watch.busySeen || window.__cvnCommands.sent > watch.commandsBefore," +
      " answered: window.__cvnCommands.answered === window.__cvnCommands.sent };",
  );

// Presses the button named `name` with the keyboard and waits until its work is done: it has been
// busy or sent a command, every command is answered, and it is no longer busy (or is gone).
// Answers where the focus is then.
async function pressBusyButton(session, name) {
  await waitFor(`the button ${name}`, () => watchButton(session, name));
  // A reload still under way may yet put the page's lists in a new order.
  await waitFor("the page's commands answered", async () => (await focusState(session)).answered);
  await waitFor(`the button ${name}`, () => watchButton(session, name));
  await session.keys(Key.Enter);
  let state;
  return waitFor(`${name} busy and done`, async () => {
    state = await focusState(session);
    return state.worked && state.answered && !state.busy ? state : null;
  }).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(state)}`);
  });
}

const finishedRuns = (session) =>
  session.script(
    "const stack = document.querySelector('section[aria-label=\"Health check progress\"]');" +
      "return !stack || [...stack.querySelectorAll('.font-semibold')].every((title) => /finished|cancelled/.test(title.textContent));",
  );

test("busy buttons keep the focus while they work and after", async (t) => {
  const session = await demoSession(t, "busy");
  const servers = await h.callClient(session, "CvnClient.api.listServers()");
  assert.equal(servers.ok, true, JSON.stringify(servers));
  const web2 = servers.value.find((item) => item.name === "acme-web-2");
  const presses = [
    { hash: "#/", heading: "Overview", button: "Sync All Dizoz" },
    { hash: "#/", heading: "Overview", button: "Check All" },
    { hash: "#/servers", heading: "All Servers", button: "Sync Dizoz" },
    { hash: "#/servers", heading: "All Servers", button: "Check All" },
    { hash: "#/companies", heading: "Companies", button: "Sync All Accounts" },
    { hash: "#/companies", heading: "Companies", button: "Sync" },
    { hash: "#/companies", heading: "Companies", button: "Check Company" },
    { hash: `#/servers/${web2.id}`, heading: "acme-web-2", button: "Check now" },
    { hash: `#/servers/${web2.id}?tab=ssh`, heading: "acme-web-2", button: "Test SSH" },
    { hash: `#/servers/${web2.id}?tab=ssh`, heading: "acme-web-2", button: "Save" },
    { hash: "#/settings", heading: "Settings", button: "Save changes" },
  ];
  for (const { hash, heading, button } of presses) {
    await session.go(hash, heading);
    // A run still going would make a new check a skipped one: each starts on its own.
    await waitFor("the earlier runs finished", () => finishedRuns(session));
    const state = await pressBusyButton(session, button).catch((error) => {
      throw new Error(`${heading} ${button}: ${error.message}`);
    });
    assert.ok(state.onButton && state.dropped.length === 0, `${heading} ${button}: ${JSON.stringify(state)}`);
    if (button === "Check now") await session.screenshot("focus-check-now-kept");
  }
});

test("Check for updates keeps the focus while it asks the feed", async (t) => {
  const session = await demoSession(t, "updates", { demo: false });
  // A first start without an account moves itself on to the welcome page once it has read the
  // settings; a page asked for before that would be replaced.
  await waitFor("the welcome page", () => session.script("return location.hash === '#/welcome';"));
  await session.go("#/settings", "Settings");
  // The interface asks the feed by itself three seconds after start; on a busy machine that may be
  // over before the page is shown. Once it is, the button reads "Up to date" and asks again.
  await waitFor("the check made at start", () => watchButton(session, "Up to date"));
  const state = await pressBusyButton(session, "Up to date");
  assert.ok(state.onButton && state.dropped.length === 0, JSON.stringify(state));
  assert.equal(state.focused, "Up to date");
});

test("after a move to another page the focus is on the new page's heading", async (t) => {
  const session = await demoSession(t, "headings");
  await session.go("#/", "Overview");
  for (const [entry, heading] of [
    ["All Servers", "All Servers"],
    ["Health History", "Health History"],
    ["Companies", "Companies"],
    ["SSH Profiles", "SSH Profiles"],
    ["Settings", "Settings"],
    ["Overview", "Overview"],
  ]) {
    const focused = await session.script(
      "const link = [...document.querySelectorAll('nav a')].find((node) => node.textContent.trim().startsWith(arguments[0]));" +
        "link.focus(); return document.activeElement === link;",
      [entry],
    );
    assert.equal(focused, true, entry);
    await session.keys(Key.Enter);
    const now = await waitFor(`the focus on ${heading}`, async () => {
      const node = await session.focused();
      return node?.tag === "h1" && node.text === heading ? node : null;
    });
    assert.equal(now.text, heading);
  }
  // Opening a server from the table with the keyboard lands on its heading too.
  await session.go("#/servers", "All Servers");
  await session.script(
    "[...document.querySelectorAll('[data-testid=server-row] button')].find((node) => node.textContent === 'acme-db').focus(); return null;",
  );
  await session.keys(Key.Enter);
  await waitFor("the focus on acme-db's heading", async () => {
    const node = await session.focused();
    return node?.tag === "h1" && node.text === "acme-db";
  });
  await session.screenshot("focus-heading-after-navigation");
});

const demoDatabase = (session) => path.join(session.dataFolder, "demo.sqlite");

// A demo home seeded by a first start, changed with `statement`, then opened again.
async function changedDemo(t, name, statement) {
  const home = await h.freshHome(name);
  const first = await h.startSession(`${name}-seed`, { home });
  await first.go("#/servers", "All Servers");
  await first.waitText("9 of 9 servers");
  await first.close();
  await run("sqlite3", [demoDatabase(first), statement]);
  const session = await h.startSession(name, { home });
  t.after(() => session.close());
  return session;
}

test("buttons that take themselves away hand the focus on", async (t) => {
  const session = await changedDemo(
    t,
    "removed",
    "UPDATE servers SET dizoz_state = 'missing' WHERE name IN ('acme-worker', 'globex-cache', 'acme-legacy');",
  );
  const servers = await h.callClient(session, "CvnClient.api.listServers()");
  const worker = servers.value.find((item) => item.name === "acme-worker");

  await t.test("the banner's Archive becomes Restore under the focus; Restore takes the banner away", async () => {
    await session.go(`#/servers/${worker.id}`, "acme-worker");
    let state = await pressBusyButton(session, "Archive");
    assert.ok(state.onButton && state.dropped.length === 0, JSON.stringify(state));
    await waitFor("the Restore button", async () => (await focusState(session)).focused === "Restore");
    await session.screenshot("focus-banner-restore");
    await session.keys(Key.Enter);
    state = await waitFor("the banner gone", async () => {
      const now = await focusState(session);
      return now.tag === "h1" ? now : null;
    });
    assert.equal(state.focused, "acme-worker");
  });

  await t.test("Archive all goes and the focus moves to the next button of the bar", async () => {
    await session.go("#/servers", "All Servers");
    await session.clickNamed("Review");
    await pressBusyButton(session, "Archive all (2)");
    const after = await waitFor("the focus past Archive all", async () => {
      const now = await focusState(session);
      return now.focused !== "Archive all (2)" ? now : null;
    });
    assert.equal(after.focused, "Delete all local records (2)");
    await session.screenshot("focus-after-archive-all");
  });
});

test("Next page keeps the focus on the last page, where it stops", async (t) => {
  const extra =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45)" +
    " INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at)" +
    " SELECT 'extra-' || i, (SELECT id FROM dizoz_accounts ORDER BY id LIMIT 1), 900000 + i, printf('extra-%02d', i)," +
    " '2026-12-17T00:00:00Z', '2026-12-17T00:00:00Z' FROM n;";
  const session = await changedDemo(t, "pages", extra);
  await session.go("#/servers", "All Servers");
  await session.waitText("Page 1 / 2");
  assert.equal(await watchButton(session, "Next page"), true);
  await session.keys(Key.Enter);
  await session.waitText("Page 2 / 2");
  const state = await focusState(session);
  assert.ok(state.onButton && state.dropped.length === 0, JSON.stringify(state));
  assert.equal(await session.script("return window.__cvnWatch.button.getAttribute('aria-disabled');"), "true");
  // Enter on the last page does nothing; the way back is one Shift+Tab away.
  await session.keys(Key.Enter);
  assert.match(await session.bodyText(), /Page 2 \/ 2/);
  await session.screenshot("focus-next-page-last");
  const actions = [
    { type: "keyDown", value: Key.Shift },
    { type: "keyDown", value: Key.Tab },
    { type: "keyUp", value: Key.Tab },
    { type: "keyUp", value: Key.Shift },
  ];
  await h.must("POST", `${session.base}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  await waitFor("the focus on Previous page", async () => (await session.focused())?.label === "Previous page");
  assert.equal(await session.script("return window.__cvnWatch.button.disabled;"), true);
});

test("dialogs open on their first field or their way out, and a chain gives the focus back to the page", async (t) => {
  const session = await demoSession(t, "dialogs");
  await session.go("#/ssh", "SSH Profiles");
  await session.waitText("No shared profiles yet.");
  assert.equal(await watchButton(session, "New profile"), true);
  await session.keys(Key.Enter);
  await waitFor("the name field focused", async () => (await session.focused())?.id === "profile-name");
  await session.type("#profile-name", "Fleet agent");
  await session.keys(Key.Enter);
  // Creating closes this dialog and opens the one that applies the profile.
  await session.waitText("Apply “Fleet agent”");
  const inApply = await waitFor("the focus in the apply dialog", () =>
    session.script(
      "const dialog = document.querySelector('[role=dialog]');" +
        "const node = document.activeElement;" +
        "return dialog && dialog.contains(node) && node !== dialog ? { label: node.getAttribute('aria-label'), text: node.textContent.trim(), tag: node.tagName } : null;",
    ),
  );
  assert.notEqual(inApply.label, "Close", JSON.stringify(inApply));
  await session.screenshot("focus-apply-dialog");
  await session.keys(Key.Escape);
  await waitFor("the focus back on New profile", async () => (await focusState(session)).onButton);

  assert.equal(await watchButton(session, "Delete Fleet agent"), true);
  await session.keys(Key.Enter);
  await session.waitText("Delete “Fleet agent”?");
  await waitFor("the focus on Cancel", async () => (await session.focused())?.text === "Cancel");
  await session.screenshot("focus-delete-dialog");
  await session.keys(Key.Escape);
  await waitFor("the focus back on Delete Fleet agent", async () => (await focusState(session)).onButton);
});
