// The companies page in the real window, on the seeded demo data (a fresh home per scenario): the
// cards and their figures, the add dialog with its token rules, the duplicate gate and a rejected
// token, and disconnecting, reconnecting and removing a company through the card's menu.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { e2eHarness, Key, run, waitFor } from "./harness.mjs";
import { ArrowRight, holdKey } from "./keyboard.mjs";

const h = e2eHarness();

// The two tokens the demo's Dizoz accepts.
const acmeToken = "play-creds-alfa-7a3b9c1d5e2f4a6b";
const globexToken = "play-creds-zentor-9c8d7e6f5a4b3c2";

const demoDatabase = (session) => path.join(session.dataFolder, "demo.sqlite");

async function sql(session, statement) {
  const { stdout } = await run("sqlite3", [demoDatabase(session), statement]);
  return stdout.trim();
}

// A failed scenario still ends its session: the driver runs only one at a time.
async function companiesSession(t, name, { home, hash = "#/companies" } = {}) {
  const session = await h.startSession(name, { home: home ?? (await h.freshHome(name)) });
  t.after(() => session.close());
  await session.go(hash, "Companies");
  await session.waitText("Acme Corp");
  return session;
}

// What each card shows, in page order.
const cards = (session) =>
  session.script(
    "return [...document.querySelectorAll('[data-testid=company-card]')].map((card) => ({" +
      " name: card.querySelector('h2').textContent," +
      " text: card.innerText, identity: card.querySelector('h2').closest('.min-w-0').lastElementChild.textContent," +
      " tiles: [...card.querySelectorAll('.grid > div')].map((tile) => tile.innerText.replace(/\\s+/g, ' ').trim())," +
      " border: getComputedStyle(card).borderLeftWidth }));",
  );

const card = async (session, name) => (await cards(session)).find((entry) => entry.name === name);

const dialogTitle = () => "return document.querySelector('[role=dialog] h2')?.textContent ?? null;";

async function waitDialog(session, title) {
  await waitFor(`the dialog ${title}`, async () => (await session.script(dialogTitle())) === title);
}

async function waitNoDialog(session) {
  await waitFor("no dialog", async () => (await session.script(dialogTitle())) === null);
}

async function openMenu(session, company) {
  await session.clickNamed(`Manage ${company}`);
  await waitFor("the menu", () => session.script("return document.querySelectorAll('[role=menuitem]').length > 0;"));
}

const menuEntries = (session) =>
  session.script(
    "return [...document.querySelectorAll('[role=menuitem]')].map((node) =>" +
      " ({ text: node.textContent.trim(), disabled: node.hasAttribute('data-disabled') }));",
  );

// Parts of the cards that must not be cut off or spill out of their boxes: the tiles' labels and
// the token hint at the end of the identity line.
const layoutFaults = (session, hints) =>
  session.script(
    "const [hints] = arguments; const faults = [];" +
      "for (const card of document.querySelectorAll('[data-testid=company-card]')) {" +
      "  const name = card.querySelector('h2').textContent;" +
      "  for (const tile of card.querySelectorAll('.grid > div'))" +
      "    if (tile.scrollWidth > tile.clientWidth) faults.push(`${name}: the tile ${tile.innerText.replace(/\\s+/g, ' ')} overflows`);" +
      "  const column = card.querySelector('h2').closest('.min-w-0');" +
      "  const walker = document.createTreeWalker(column, NodeFilter.SHOW_TEXT);" +
      "  let node; let hint = null;" +
      "  while ((node = walker.nextNode())) if (node.data.includes(hints[name])) hint = node;" +
      "  if (!hint) { faults.push(`${name}: no token hint`); continue; }" +
      "  const range = document.createRange(); const start = hint.data.indexOf(hints[name]);" +
      "  range.setStart(hint, start); range.setEnd(hint, start + hints[name].length);" +
      "  if (range.getBoundingClientRect().right > column.getBoundingClientRect().right + 0.5) faults.push(`${name}: the token hint is cut off`);" +
      "}" +
      "return faults;",
    [hints],
  );

test("the cards: most troubled first, figures from the server list and the record, no Mac words", async (t) => {
  const home = await h.freshHome("cards");
  let session = await companiesSession(t, "cards", { home });
  const servers = (await h.callClient(session, "CvnClient.api.listServers()")).value;
  const accounts = (await h.callClient(session, "CvnClient.api.listAccounts()")).value;
  assert.equal(accounts.length, 2);

  const shown = await cards(session);
  // Globex has two critical servers, Acme one: both rank first, the one with more issues leads.
  assert.deepEqual(
    shown.map(({ name }) => name),
    ["Globex Ltd", "Acme Corp"],
  );
  for (const entry of shown) {
    const account = accounts.find((candidate) => candidate.displayName === entry.name);
    const own = servers.filter(
      (server) => server.accountId === account.id && server.dizozState === "active" && !server.revoked,
    );
    assert.deepEqual(entry.tiles, [
      `${own.length} servers`,
      `${own.filter((server) => server.ssh).length} SSH set up`,
      `${account.serverCount - account.activeServerCount} missing/archived`,
    ]);
    assert.match(entry.text, /Connected/);
    assert.equal(entry.identity, `${account.dizozUserEmail} · token ${account.tokenHint}`);
    assert.equal(entry.border, "4px");
  }
  assert.match((await card(session, "Globex Ltd")).text, /1 healthy\s+2 critical\s+1 unknown/);
  assert.match((await card(session, "Acme Corp")).text, /1 healthy\s+2 warning\s+1 critical\s+1 unknown/);
  const hints = Object.fromEntries(accounts.map((account) => [account.displayName, account.tokenHint]));
  assert.deepEqual(await layoutFaults(session, hints), []);
  await session.screenshot("companies");

  // The record's counts: a server Dizoz no longer lists moves from the first tile to the third.
  await session.close();
  await sql(session, "UPDATE servers SET dizoz_state = 'missing' WHERE name = 'acme-legacy';");
  session = await companiesSession(t, "cards-again", { home });
  await waitFor("the missing server counted", async () => {
    const acme = await card(session, "Acme Corp");
    return acme.tiles[0] === "4 servers" && acme.tiles[2] === "1 missing/archived";
  });
  await session.close();
});

test("?add=1 opens the add dialog; Escape closes it and leaves the address at /companies", async (t) => {
  const session = await companiesSession(t, "add-param", { hash: "#/companies?add=1" });
  await waitDialog(session, "Add company");
  const text = await session.bodyText();
  assert.match(text, /Tokens are kept separate in your OS keyring\./);
  assert.match(text, /The token is stored in your OS keyring, never in the database\./);
  assert.doesNotMatch(text, /Keychain|macOS|this Mac/);
  assert.equal((await session.focused()).id, "add-company-name");
  await session.screenshot("companies-add-dialog");

  await session.keys(Key.Escape);
  await waitNoDialog(session);
  await waitFor("the plain address", async () => (await session.script("return location.hash;")) === "#/companies");
  // The header's button opens it again, empty.
  await session.clickNamed("Add company");
  await waitDialog(session, "Add company");
  assert.equal(await session.script("return document.getElementById('add-company-name').value;"), "");
  await session.close();
});

test("the add form's messages, a rejected token and the duplicate gate of a known token", async (t) => {
  const session = await companiesSession(t, "add-form");
  await session.clickNamed("Add company");
  await waitDialog(session, "Add company");
  const fieldError = (id) =>
    session.script(
      "const field = document.getElementById(arguments[0]);" +
        "return field.closest('div.flex-col').querySelector('[role=alert], .text-status-critical')?.textContent ?? null;",
      [id],
    );
  const setField = async (id, value) => {
    await session.clear(`#${id}`);
    if (value) await session.type(`#${id}`, value);
  };

  await t.test("the first failing rule's message, from Test Connection and from Enter", async () => {
    const tokenCases = [
      { token: "short token 123456", message: "That looks too short for a Dizoz API token." },
      { token: `Bearer ${acmeToken}`, message: "The token must not contain spaces or line breaks." },
      { token: `bearer${acmeToken}`, message: "Paste only the token, without the 'Bearer' prefix." },
    ];
    for (const { token, message } of tokenCases) {
      await setField("add-company-token", token);
      await session.clickNamed("Test Connection");
      await waitFor(`the message ${message}`, async () => (await fieldError("add-company-token")) === message);
    }
    // Enter in the name field submits the form: every field is checked, nothing is sent.
    await setField("add-company-name", "   ");
    await session.click("#add-company-name");
    await session.keys(Key.Enter);
    await waitFor("the name message", async () => (await fieldError("add-company-name")) === "Enter a company name.");
    assert.equal(await fieldError("add-company-token"), "Paste only the token, without the 'Bearer' prefix.");
    await setField("add-company-name", "x".repeat(81));
    await session.keys(Key.Enter);
    await waitFor(
      "the length message",
      async () => (await fieldError("add-company-name")) === "Use at most 80 characters.",
    );
    await session.screenshot("companies-add-messages");
    assert.equal(await sql(session, "SELECT COUNT(*) FROM dizoz_accounts;"), "2");
  });

  await t.test("a token the Dizoz service refuses", async () => {
    await setField("add-company-name", "Initech");
    await setField("add-company-token", "play-creds-unknown-0000000000");
    await session.clickNamed("Test Connection");
    const text = await session.waitText("Dizoz connection problem");
    const refused = await h.callClient(session, "CvnClient.api.testDizozToken('play-creds-unknown-0000000000')");
    assert.equal(refused.ok, false);
    assert.equal(refused.kind, "dizoz_auth");
    assert.ok(text.includes(refused.message), `${refused.message} not in:\n${text}`);
    await session.screenshot("companies-add-rejected");
    // Saving is refused the same way and adds nothing.
    await session.clickNamed("Save & Import Servers");
    await waitFor("the save refused", async () => {
      const saving = await session.script(
        "return [...document.querySelectorAll('[role=dialog] button')].find((node) => node.textContent.includes('Save')).disabled;",
      );
      return !saving;
    });
    assert.equal(await sql(session, "SELECT COUNT(*) FROM dizoz_accounts;"), "2");
    assert.match(await session.bodyText(), /Dizoz connection problem/);
  });

  await t.test("a tested token already connected: the gate, then a deliberate second company", async () => {
    await setField("add-company-name", "Acme Again");
    // Spaces around a pasted token are trimmed before it is sent.
    await setField("add-company-token", `  ${acmeToken}  `);
    await session.clickNamed("Test Connection");
    const text = await session.waitText("This Dizoz identity is already connected as “Acme Corp”.");
    assert.match(text, /Organizations: Acme Corp/);
    assert.doesNotMatch(text, /Dizoz connection problem/);
    const save = () =>
      session.script(
        "return [...document.querySelectorAll('[role=dialog] button')].find((node) => node.textContent.includes('Save')).disabled;",
      );
    assert.equal(await save(), true);
    await session.screenshot("companies-add-duplicate");
    await session.click("[role=dialog] [role=checkbox]");
    await waitFor("Save enabled", async () => (await save()) === false);
    await session.click("#add-company-name");
    await session.keys(Key.Enter);
    await waitNoDialog(session);
    await session.waitText("Acme Again connected");
    await session.waitText("Imported 5 servers from Acme Again");
    await waitFor("the third card", async () => (await cards(session)).length === 3);
    assert.equal(await sql(session, "SELECT COUNT(*) FROM dizoz_accounts WHERE display_name = 'Acme Again';"), "1");
    assert.equal(
      await sql(session, "SELECT token_hint FROM dizoz_accounts WHERE display_name = 'Acme Again';"),
      await sql(session, "SELECT token_hint FROM dizoz_accounts WHERE display_name = 'Acme Corp';"),
    );
  });

  await t.test("an untested known token: the conflict answer shows the gate", async () => {
    await session.clickNamed("Add company");
    await waitDialog(session, "Add company");
    // Closing emptied the form.
    assert.equal(await session.script("return document.getElementById('add-company-token').value;"), "");
    await setField("add-company-name", "Globex Twice");
    await setField("add-company-token", globexToken);
    await session.keys(Key.Enter);
    await session.waitText("Dizoz connection problem");
    await waitFor("the gate", () =>
      session.script("return !!document.querySelector('[role=dialog] [role=checkbox]');"),
    );
    assert.match(
      await session.bodyText(),
      /I deliberately want to add this same Dizoz identity again as a separate company/,
    );
    assert.equal(await sql(session, "SELECT COUNT(*) FROM dizoz_accounts WHERE display_name = 'Globex Twice';"), "0");
    await session.keys(Key.Escape);
    await waitNoDialog(session);
  });
  await session.close();
});

test("disconnect keeps the data, the menu follows, reconnecting and removing with the data", async (t) => {
  const session = await companiesSession(t, "disconnect");
  await openMenu(session, "Globex Ltd");
  assert.deepEqual(
    (await menuEntries(session)).map(({ text }) => text),
    ["Rename / colour", "Test connection", "Replace / rotate token", "Disconnect (keep data)", "Remove…"],
  );
  await session.screenshot("companies-menu");
  await session.clickNamed("Disconnect (keep data)", { role: "menuitem" });
  await session.waitText("Disconnected; token deleted from keyring. Local data kept.");
  await waitFor("the disconnected badge", async () => /Disconnected/.test((await card(session, "Globex Ltd")).text));
  assert.equal(
    await sql(session, "SELECT status FROM dizoz_accounts WHERE display_name = 'Globex Ltd';"),
    "disconnected",
  );
  assert.equal(
    await sql(
      session,
      "SELECT COUNT(*) FROM servers s JOIN dizoz_accounts a ON a.id = s.account_id WHERE a.display_name = 'Globex Ltd';",
    ),
    "4",
  );
  const syncDisabled = await session.script(
    "const card = [...document.querySelectorAll('[data-testid=company-card]')].find((node) => node.querySelector('h2').textContent === 'Globex Ltd');" +
      "return [...card.querySelectorAll('button')].find((node) => node.textContent.trim() === 'Sync').disabled;",
  );
  assert.equal(syncDisabled, true);

  await openMenu(session, "Globex Ltd");
  assert.deepEqual(await menuEntries(session), [
    { text: "Rename / colour", disabled: false },
    { text: "Test connection", disabled: true },
    { text: "Reconnect with token", disabled: false },
    { text: "Remove…", disabled: false },
  ]);
  await session.keys(Key.Escape);
  await waitFor("the menu closed", () =>
    session.script("return document.querySelectorAll('[role=menuitem]').length === 0;"),
  );

  // Reconnecting with its token brings the company back.
  await openMenu(session, "Globex Ltd");
  await session.clickNamed("Reconnect with token", { role: "menuitem" });
  await waitDialog(session, "Replace token for Globex Ltd");
  await session.screenshot("companies-replace-token");
  await session.type("[role=dialog] input", globexToken);
  await session.clickNamed("Validate & Save");
  await session.waitText("The previous token was overwritten in the keyring.");
  await waitNoDialog(session);
  await waitFor("connected again", () =>
    sql(session, "SELECT status FROM dizoz_accounts WHERE display_name = 'Globex Ltd';").then(
      (status) => status === "active",
    ),
  );

  // Removing: the dialog's words, its button following the box, Escape, then removal with the data.
  await openMenu(session, "Acme Corp");
  await session.clickNamed("Remove…", { role: "menuitem" });
  await waitDialog(session, "Remove Acme Corp?");
  let text = await session.bodyText();
  assert.match(text, /This only affects this computer\. Nothing is changed or deleted in Dizoz or on your servers\./);
  assert.match(text, /The Dizoz token will be deleted from your keyring\./);
  assert.match(
    text,
    /Also delete local data for this company: 5 server records, their SSH associations and all health history\./,
  );
  assert.doesNotMatch(text, /this Mac|Keychain/);
  const danger = () =>
    session.script("return document.querySelector('[role=dialog] button.bg-status-critical').textContent;");
  assert.equal(await danger(), "Disconnect company");
  await session.click("[role=dialog] [role=checkbox]");
  await waitFor("the button for removal with data", async () => (await danger()) === "Remove company and data");
  await session.keys(Key.Escape);
  await waitNoDialog(session);
  assert.equal(await sql(session, "SELECT status FROM dizoz_accounts WHERE display_name = 'Acme Corp';"), "active");

  await openMenu(session, "Acme Corp");
  await session.clickNamed("Remove…", { role: "menuitem" });
  await waitDialog(session, "Remove Acme Corp?");
  // The box starts unticked at every opening.
  assert.equal(await danger(), "Disconnect company");
  await session.click("[role=dialog] [role=checkbox]");
  await session.screenshot("companies-remove-dialog");
  await session.clickNamed("Remove company and data");
  await session.waitText("Acme Corp and its local data were removed");
  await waitNoDialog(session);
  await waitFor("one card left", async () => (await cards(session)).map(({ name }) => name).join() === "Globex Ltd");
  assert.equal(await sql(session, "SELECT COUNT(*) FROM dizoz_accounts;"), "1");
  await session.go("#/", "Overview");
  await session.waitText("4 servers");
  await session.close();
});

test("rename and recolour: an abandoned edit is forgotten, a saved one reaches the card and the record", async (t) => {
  const session = await companiesSession(t, "rename");
  const openEdit = async () => {
    await openMenu(session, "Globex Ltd");
    await session.clickNamed("Rename / colour", { role: "menuitem" });
    await waitDialog(session, "Edit company");
  };
  const shownName = () => session.script("return document.getElementById('edit-company-name').value;");
  const chosenColour = () =>
    session.script(
      "return document.querySelector('[role=dialog] [role=radio][aria-checked=true]').getAttribute('aria-label');",
    );

  await openEdit();
  assert.equal(await shownName(), "Globex Ltd");
  // Only blanks: the trimmed name is empty. (A WebDriver clear alone does not reach the page's state.)
  await session.clear("#edit-company-name");
  await session.type("#edit-company-name", "   ");
  await session.clickNamed("Save");
  await session.waitText("Enter a company name.");
  await session.clear("#edit-company-name");
  await session.type("#edit-company-name", "Never saved");
  await session.keys(Key.Escape);
  await waitNoDialog(session);

  await openEdit();
  assert.equal(await shownName(), "Globex Ltd");
  assert.doesNotMatch(await session.bodyText(), /Enter a company name\./);
  await session.clear("#edit-company-name");
  await session.type("#edit-company-name", "Globex International");
  await session.click('[role=dialog] [role=radio][aria-label="#1baf7a"]');
  await waitFor("the colour chosen", async () => (await chosenColour()) === "#1baf7a");
  await session.screenshot("companies-edit-dialog");
  await session.clickNamed("Save");
  await waitNoDialog(session);
  await waitFor("the renamed card", async () =>
    (await cards(session)).some(({ name }) => name === "Globex International"),
  );
  assert.equal(
    await sql(session, "SELECT color FROM dizoz_accounts WHERE display_name = 'Globex International';"),
    "#1baf7a",
  );
});

// Puts the focus on the named button the way a Tab would, without a click.
const focusButton = (session, name) =>
  session.script(
    "const button = [...document.querySelectorAll('button')].find((node) =>" +
      " node.textContent.trim() === arguments[0] || node.getAttribute('aria-label') === arguments[0]);" +
      "button.focus(); return document.activeElement === button;",
    [name],
  );

const focusedName = async (session) => {
  const focused = await session.focused();
  return focused?.label || focused?.text || focused?.tag;
};

test("by keyboard: dialogs give the focus back, the colours are one stop with arrows, toasts keep off the header", async (t) => {
  const session = await companiesSession(t, "keyboard");

  // Opened with Enter on the header's button, closed with Escape: the focus is on that button again.
  assert.equal(await focusButton(session, "Add company"), true);
  await session.keys(Key.Enter);
  await waitDialog(session, "Add company");
  await waitFor("the name field focused", async () => (await session.focused())?.id === "add-company-name");
  // One Tab reaches the colours at the chosen one, an arrow chooses the next, one more Tab leaves them.
  await session.keys(Key.Tab);
  const colours = await session.script(
    "return [...document.querySelectorAll('[role=dialog] [role=radio]')].map((node) => node.getAttribute('aria-label'));",
  );
  assert.equal(await focusedName(session), colours[0]);
  await holdKey(h, session, ArrowRight, "the second colour chosen", () =>
    session.script(
      "const node = document.activeElement;" +
        "return node.getAttribute('role') === 'radio' && node.getAttribute('aria-checked') === 'true' && node.getAttribute('aria-label') === arguments[0];",
      [colours[1]],
    ),
  );
  await session.screenshot("companies-add-colour-by-keyboard");
  await session.keys(Key.Tab);
  assert.notEqual((await session.focused()).role, "radio");
  await session.keys(Key.Escape);
  await waitNoDialog(session);
  await waitFor("the focus back on Add company", async () => (await focusedName(session)) === "Add company");

  // A dialog opened from a menu item gives the focus to the menu's button.
  assert.equal(await focusButton(session, "Manage Globex Ltd"), true);
  await session.keys(Key.Enter);
  await waitFor("the menu's first item focused", async () => (await focusedName(session)) === "Rename / colour");
  await session.keys(Key.Enter);
  await waitDialog(session, "Edit company");
  await session.keys(Key.Escape);
  await waitNoDialog(session);
  await waitFor(
    "the focus back on the menu's button",
    async () => (await focusedName(session)) === "Manage Globex Ltd",
  );

  // A toast at rest, top right, covers none of the header's buttons.
  await openMenu(session, "Acme Corp");
  await session.clickNamed("Test connection", { role: "menuitem" });
  const overlaps = await waitFor("the toast at rest", () =>
    session.script(
      "const toast = document.querySelector('[data-sonner-toast][data-mounted=true]');" +
        "if (!toast || toast.getAnimations({ subtree: true }).length > 0) return null;" +
        "const box = toast.getBoundingClientRect(); const header = document.querySelector('main header');" +
        "const buttons = [...header.querySelectorAll('button')].map((button) => [button.textContent.trim(), button.getBoundingClientRect()]);" +
        "return { toast: [box.top, box.right], headerBottom: header.getBoundingClientRect().bottom," +
        " covered: buttons.filter(([, b]) => b.left < box.right && box.left < b.right && b.top < box.bottom && box.top < b.bottom).map(([name]) => name) };",
    ),
  );
  assert.deepEqual(overlaps.covered, [], JSON.stringify(overlaps));
  assert.ok(overlaps.toast[0] >= overlaps.headerBottom, JSON.stringify(overlaps));
  await session.screenshot("companies-toast-below-header");
});
