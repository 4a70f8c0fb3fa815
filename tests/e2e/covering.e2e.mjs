// What floats over the page in the real window, by the boxes the page lays out: the run progress
// cards keep clear of the page's last controls, toasts cover no control, and the sticky page header
// is opaque with elements brought into view stopping below it. In the light and the dark theme.
//   node covering.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, Key, waitFor } from "./harness.mjs";

const h = e2eHarness();

async function demoSession(t, name) {
  const session = await h.startSession(name, { home: await h.freshHome(name) });
  t.after(() => session.close());
  return session;
}

const stack = 'section[aria-label="Health check progress"]';

// Page script: the boxes of `css`'s matches that are shown in the window, and whether one of them
// overlaps `box`.
const overlapSource = `
const boxOf = (node) => { const r = node.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
const inWindow = (r) => r.right > r.left && r.bottom > r.top && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
`;

// The page's own controls that the box of `cover` (a selector) lies over, by name.
const controlsUnder = (session, cover) =>
  session.script(
    `${overlapSource}
    const covers = [...document.querySelectorAll(arguments[0])].map(boxOf).filter(inWindow);
    const controls = [...document.querySelectorAll('main button, main a, main input, main select, main [tabindex="0"], nav a')]
      .filter((node) => !node.closest(arguments[0]));
    return controls.filter((node) => { const r = boxOf(node); return inWindow(r) && covers.some((c) => overlaps(c, r)); })
      .map((node) => node.getAttribute('aria-label') || node.textContent.trim());`,
    [cover],
  );

const setTheme = (session, dark) =>
  session.script("document.documentElement.classList.toggle('dark', arguments[0]); return null;", [dark]);

async function finishedCheckAll(session) {
  await session.go("#/", "Overview");
  await session.clickNamed("Check All");
  await waitFor("the finished card", () =>
    session.script("return document.querySelector(arguments[0])?.textContent.includes('Check finished') ?? false;", [
      stack,
    ]),
  );
}

test("a finished run's card keeps clear of the page's last row and its footer", async (t) => {
  const session = await demoSession(t, "cards");
  await finishedCheckAll(session);
  await session.go("#/servers", "All Servers");
  await session.waitText("9 of 9 servers");

  // Scrolled to its end, the page stops above the card.
  await session.script("const main = document.querySelector('main'); main.scrollTop = main.scrollHeight; return null;");
  const underCard = await controlsUnder(session, stack);
  assert.deepEqual(underCard, [], "controls under the card at the page's end");
  const lastRow = await session.script(
    `${overlapSource} const rows = document.querySelectorAll('[data-testid=server-row]');
     const row = boxOf(rows[rows.length - 1]); const card = boxOf(document.querySelector(arguments[0]));
     return { row, card, footer: boxOf(document.querySelector('[data-testid=servers-footer]')) };`,
    [stack],
  );
  assert.ok(
    lastRow.row.bottom <= lastRow.card.top && lastRow.footer.bottom <= lastRow.card.top,
    JSON.stringify(lastRow),
  );
  for (const dark of [false, true]) {
    await setTheme(session, dark);
    await session.screenshot(`covering-card-page-end-${dark ? "dark" : "light"}`);
  }
  await setTheme(session, false);

  // From the top, the keyboard walks to the last row's actions: each stop is scrolled into view
  // above the card, never under it.
  await session.script("document.querySelector('main').scrollTop = 0; return null;");
  await session.script(
    "const rows = document.querySelectorAll('[data-testid=server-row]');" +
      "rows[rows.length - 1].querySelector('input, button').focus({ preventScroll: true }); return null;",
  );
  const covered = [];
  const walked = [];
  for (let step = 0; step < 12; step += 1) {
    await session.keys(Key.Tab);
    // Where the focus stops once the page has scrolled to it.
    const state = await waitFor("the focused control's place", () =>
      session.script(
        `${overlapSource} const node = document.activeElement; const r = boxOf(node);
         if (!node.closest('main')) return { name: 'outside', outside: true };
         if (!inWindow(r)) return null;
         return { name: node.getAttribute('aria-label') || node.textContent.trim(), covered: overlaps(r, boxOf(document.querySelector(arguments[0]))) };`,
        [stack],
      ),
    );
    if (state.outside) break;
    walked.push(state.name);
    if (state.covered) covered.push(state.name);
  }
  assert.match(walked.at(-1) ?? "", /^Actions for /, `the walk reached the last row's actions: ${walked.join(" | ")}`);
  assert.deepEqual(covered, [], `focused controls under the card: ${walked.join(" | ")}`);
});

test("a single server's card names the server and a selected run's title is whole", async (t) => {
  const session = await demoSession(t, "card-titles");
  await session.go("#/servers", "All Servers");
  await session.waitText("9 of 9 servers");
  // Every title each card shows, and whether it was cut when shown.
  await session.script(
    "window.__titles = [];" +
      "new MutationObserver(() => { for (const title of document.querySelectorAll(arguments[0] + ' .font-semibold')) {" +
      " const entry = title.textContent + (title.scrollWidth > title.clientWidth ? ' (cut)' : '');" +
      " if (!window.__titles.includes(entry)) window.__titles.push(entry); } })" +
      ".observe(document.body, { subtree: true, childList: true, characterData: true });" +
      "return null;",
    [stack],
  );
  for (const name of ["acme-web-1", "acme-db", "globex-app", "globex-cache", "acme-worker"])
    await session.clickNamed(`Select ${name}`);
  await session.clickWhere("button", /^Check Selected \(5\)$/);
  await waitFor("the selected run finished", () =>
    session.script("return document.querySelector(arguments[0])?.textContent.includes('5/5') ?? false;", [stack]),
  );
  await session.clickNamed("Dismiss");

  await session.clickNamed("Actions for acme-db");
  await session.clickNamed("Check health now", { role: "menuitem" });
  const card = await waitFor("the finished single-server card", () =>
    session.script(
      "const card = document.querySelector(arguments[0])?.firstElementChild;" +
        "return card && card.textContent.includes('Check finished') ? card.innerText : null;",
      [stack],
    ),
  );
  assert.match(card, /^Check finished\s*DEMO\s*acme-db\s*1\/1/);
  const titles = await session.script("return window.__titles;");
  assert.ok(titles.includes("Checking selected servers"), titles.join(" | "));
  assert.ok(!titles.some((title) => title.endsWith("(cut)")), titles.join(" | "));
  for (const dark of [false, true]) {
    await setTheme(session, dark);
    await session.screenshot(`covering-card-single-server-${dark ? "dark" : "light"}`);
  }
});

// Waits until every toast shown has come to rest.
const toastsAtRest = (session) =>
  waitFor("the toasts at rest", () =>
    session.script(
      "const toasts = [...document.querySelectorAll('[data-sonner-toast]')];" +
        "return toasts.length > 0 && toasts.every((toast) => toast.getAttribute('data-mounted') === 'true' && toast.getAnimations().length === 0);",
    ),
  );

test("toasts stand where they cover no control", async (t) => {
  const session = await demoSession(t, "toasts");
  await session.go("#/companies", "Companies");
  await session.clickNamed("Sync All Accounts");
  await session.waitText("Dizoz metadata synced");
  await toastsAtRest(session);
  assert.deepEqual(await controlsUnder(session, "[data-sonner-toast]"), []);
  // A card's own sync: its toast joins or follows the first.
  await session.clickNamed("Sync");
  await session.waitText(/(Globex Ltd|Acme Corp) synced/);
  await toastsAtRest(session);
  assert.deepEqual(await controlsUnder(session, "[data-sonner-toast]"), []);
  for (const dark of [false, true]) {
    await setTheme(session, dark);
    await session.screenshot(`covering-toasts-${dark ? "dark" : "light"}`);
  }
});

test("the page header is opaque and what is brought into view stops below it", async (t) => {
  const session = await demoSession(t, "header");
  const servers = await h.callClient(session, "CvnClient.api.listServers()");
  const web2 = servers.value.find((item) => item.name === "acme-web-2");
  await session.go(`#/servers/${web2.id}`, "acme-web-2");
  await session.waitText("Why this server is");
  const header = await session.script(
    "const style = getComputedStyle(document.querySelector('main header'));" +
      "return { background: style.backgroundColor, filter: style.backdropFilter ?? style.webkitBackdropFilter ?? 'none' };",
  );
  assert.doesNotMatch(header.background, /rgba\(.*,\s*0?\.\d+\)|transparent/, JSON.stringify(header));

  const toEnd = () =>
    session.script(
      "const main = document.querySelector('main'); main.scrollTop = main.scrollHeight; return main.scrollTop;",
    );
  const place = () =>
    session.script(
      `${overlapSource} const tabs = document.querySelector('[role=tablist]');
       return { tabs: boxOf(tabs).top, header: boxOf(document.querySelector('main header')).bottom, shown: inWindow(boxOf(tabs)) };`,
    );
  assert.ok((await toEnd()) > 0, "the page scrolls");
  await session.script("document.querySelector('[role=tablist]').scrollIntoView(); return null;");
  const byScript = await waitFor("the tabs in view", async () => ((await place()).shown ? place() : null));
  assert.ok(byScript.tabs >= byScript.header, `scrollIntoView: ${JSON.stringify(byScript)}`);
  // By the keyboard: from the header's last action, Tab goes on to the tab list.
  await toEnd();
  await session.script("[...document.querySelectorAll('main header button')].at(-1).focus(); return null;");
  await session.keys(Key.Tab);
  await waitFor("the focus on a tab", async () => (await session.focused())?.role === "tab");
  const byKeyboard = await waitFor("the tabs in view", async () => ((await place()).shown ? place() : null));
  assert.ok(byKeyboard.tabs >= byKeyboard.header, `Tab: ${JSON.stringify(byKeyboard)}`);
  // Scrolled part way, the page's text does not show through the header.
  await session.script("document.querySelector('main').scrollTop = 140; return null;");
  for (const dark of [false, true]) {
    await setTheme(session, dark);
    await session.screenshot(`covering-header-scrolled-${dark ? "dark" : "light"}`);
  }
});
