// Where a page starts in the real window: a new page at its top and Back where it was left, the
// focus on a heading (with a mark that shows) also on a page that shows only an error and across
// Retry, a long sync error kept inside its card, and errors that later toasts leave in sight.
//   node page-start.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, Key, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

const setTheme = (session, dark) =>
  session.script("document.documentElement.classList.toggle('dark', arguments[0]); return null;", [dark]);

async function screenshots(session, name) {
  for (const dark of [false, true]) {
    await setTheme(session, dark);
    await session.screenshot(`${name}-${dark ? "dark" : "light"}`);
  }
  await setTheme(session, false);
}

// A demo home seeded by a first start, changed with `statement`, then opened again.
async function changedDemo(t, name, statement) {
  const home = await h.freshHome(name);
  const first = await h.startSession(`${name}-seed`, { home });
  await first.go("#/servers", "All Servers");
  await first.waitText("9 of 9 servers");
  await first.close();
  if (statement) await run("sqlite3", [first.database, statement]);
  const session = await h.startSession(name, { home });
  t.after(() => session.close());
  return session;
}

const pageArea = (session) =>
  session.script(
    "const main = document.querySelector('main');" +
      "return { top: Math.round(main.scrollTop), end: main.scrollHeight - main.clientHeight, heading: main.querySelector('h1')?.textContent };",
  );

const scrollPageTo = (session, top) =>
  session.script(
    "document.querySelector('main').scrollTop = arguments[0]; return Math.round(document.querySelector('main').scrollTop);",
    [top],
  );

// Waits until the page area shows `heading`, its content drawn in full (no placeholder left), at rest.
const settledPage = (session, heading) =>
  waitFor(`the page ${heading}`, async () => {
    const state = await session.script(
      "const main = document.querySelector('main');" +
        "return !!main && main.querySelector('h1')?.textContent === arguments[0] && !main.querySelector('.animate-cvn-pulse');",
      [heading],
    );
    return state ? pageArea(session) : null;
  });

test("a new page opens at its top; Back and Forward return where each was left", async (t) => {
  const session = await changedDemo(t, "scroll");
  // The smallest window, where every page scrolls.
  await h.must("POST", `${session.base}/window/rect`, {
    width: 1024,
    height: 640,
  });
  await settledPage(session, "Overview");
  await session.clickWhere("nav a", "Settings");
  let settings = await settledPage(session, "Settings");
  assert.ok(settings.end > 200, `Settings is taller than the window: ${JSON.stringify(settings)}`);
  await scrollPageTo(session, settings.end);
  settings = await pageArea(session);
  assert.equal(settings.top, settings.end);

  await session.clickWhere("nav a", "Overview");
  const overview = await settledPage(session, "Overview");
  assert.equal(overview.top, 0, JSON.stringify(overview));
  assert.ok(overview.end > 100, JSON.stringify(overview));
  const overviewLeftAt = await scrollPageTo(session, Math.min(300, overview.end));
  assert.ok(overviewLeftAt > 0);

  await session.clickWhere("nav a", "All Servers");
  const servers = await settledPage(session, "All Servers");
  assert.equal(servers.top, 0, JSON.stringify(servers));
  await session.screenshot("page-start-servers-top");

  await session.script("history.back(); return null;");
  assert.equal((await settledPage(session, "Overview")).top, overviewLeftAt);
  await session.script("history.back(); return null;");
  const back = await settledPage(session, "Settings");
  assert.equal(back.top, settings.end, JSON.stringify(back));
  await session.screenshot("page-start-settings-back");
  await session.script("history.forward(); return null;");
  assert.equal((await settledPage(session, "Overview")).top, overviewLeftAt);
});

// Where the focus is, as the page tells it.
const focused = (session) =>
  session.script(
    "const node = document.activeElement;" +
      "return { tag: node.tagName.toLowerCase(), text: node.textContent.trim(), visible: node.matches(':focus-visible')," +
      " outline: getComputedStyle(node).outlineStyle, outlineWidth: getComputedStyle(node).outlineWidth };",
  );

const errorShown = (session) =>
  session.script("return !!document.querySelector('main [role=alert]')?.textContent.includes('Could not load data');");

test("a page that shows only an error starts at its heading, and Retry keeps the focus on the page", async (t) => {
  const session = await changedDemo(t, "error-page");
  await session.go("#/servers", "All Servers");
  await session.waitText("9 of 9 servers");

  // Reached by the keyboard, a heading that takes the focus shows the ring.
  await session.script(
    "[...document.querySelectorAll('nav a')].find((node) => node.textContent.trim() === 'Companies').focus(); return null;",
  );
  await session.keys(Key.Enter);
  const companies = await waitFor("the focus on Companies", async () => {
    const now = await focused(session);
    return now.tag === "h1" && now.text === "Companies" ? now : null;
  });
  assert.equal(companies.visible, true, JSON.stringify(companies));
  assert.equal(companies.outline, "solid", JSON.stringify(companies));
  assert.equal(companies.outlineWidth, "2px", JSON.stringify(companies));
  await screenshots(session, "page-start-heading-focus-mark");

  // A server that is not (yet) there: the page shows its error under a heading of its own.
  await session.go("#/servers/late-server");
  await waitFor("the error card", () => errorShown(session));
  const onError = await waitFor("the focus on the heading", async () => {
    const now = await focused(session);
    return now.tag === "h1" ? now : null;
  });
  assert.equal(onError.text, "Server");
  await screenshots(session, "page-start-error-page");

  // Retry by the keyboard: the card gives way to the placeholder and comes back; the focus stays on
  // the page, never on the document's body.
  const dropped = [];
  await session.script(
    "window.__cvnDropped = []; document.addEventListener('focusout', (event) => {" +
      " if (!event.relatedTarget) queueMicrotask(() => { if (document.activeElement === document.body) window.__cvnDropped.push(event.target.textContent.trim()); }); }, true);" +
      "window.__cvnPlaceholderSeen = false; new MutationObserver(() => { if (document.querySelector('main .animate-cvn-pulse')) window.__cvnPlaceholderSeen = true; })" +
      ".observe(document.body, { childList: true, subtree: true });" +
      "[...document.querySelectorAll('main button')].find((node) => node.textContent.trim() === 'Retry').focus(); return null;",
  );
  await session.keys(Key.Enter);
  await waitFor(
    "the placeholder and the card again",
    async () => (await session.script("return window.__cvnPlaceholderSeen;")) && errorShown(session),
  );
  const afterRetry = await waitFor("the focus settled", async () => {
    const now = await focused(session);
    return now.tag !== "body" ? now : null;
  });
  assert.ok(afterRetry.text === "Server" || afterRetry.text === "Retry", JSON.stringify(afterRetry));
  dropped.push(...(await session.script("return window.__cvnDropped;")));

  // Now the server is there: Retry by a click brings its page, and the focus to its heading.
  const account = await run("sqlite3", [session.database, "SELECT id FROM dizoz_accounts ORDER BY id LIMIT 1;"]);
  await run("sqlite3", [
    session.database,
    "INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at)" +
      ` VALUES ('late-server', '${account.stdout.trim()}', 990001, 'late-server', '2026-12-17T00:00:00Z', '2026-12-17T00:00:00Z');`,
  ]);
  await session.clickNamed("Retry");
  await waitFor("the server's page", () =>
    session.script("return document.querySelector('main h1')?.textContent === 'late-server';"),
  );
  const onPage = await waitFor("the focus on the server's heading", async () => {
    const now = await focused(session);
    return now.tag !== "body" ? now : null;
  });
  assert.deepEqual([onPage.tag, onPage.text], ["h1", "late-server"], JSON.stringify(onPage));
  dropped.push(...(await session.script("return window.__cvnDropped;")));
  assert.deepEqual(dropped, []);
});

const longError = `Servers in 'Ops': ${"upstream said no; ".repeat(280)}end`;

test("a long sync error stays inside its card; the whole text comes on request", async (t) => {
  const session = await changedDemo(
    t,
    "long-error",
    "UPDATE dizoz_accounts SET status = 'error', last_sync_status = 'failed', last_sync_error = " +
      `'${longError.replaceAll("'", "''")}' WHERE id = (SELECT id FROM dizoz_accounts ORDER BY display_name LIMIT 1);`,
  );
  await session.go("#/companies", "Companies");
  await session.waitText("Show all");
  const cards = () =>
    session.script(
      "return [...document.querySelectorAll('[data-testid=company-card]')].map((card) => {" +
        " const sync = [...card.querySelectorAll('button')].find((node) => node.textContent.trim() === 'Sync');" +
        " return { height: card.getBoundingClientRect().height, syncTop: sync.getBoundingClientRect().top - card.getBoundingClientRect().top }; });",
    );
  const clamped = await cards();
  assert.equal(clamped.length, 2);
  // The row is as tall as its taller card, and neither is stretched by the error.
  for (const card of clamped) assert.ok(card.height < 600 && card.syncTop < 560, JSON.stringify(clamped));
  await screenshots(session, "page-start-long-sync-error");

  // By the keyboard: the button opens the whole text in a box that scrolls.
  await session.script(
    "[...document.querySelectorAll('button')].find((node) => node.textContent.trim() === 'Show all').focus(); return null;",
  );
  await session.keys(Key.Enter);
  await session.waitText("Show less");
  const whole = await session.script(
    "const box = [...document.querySelectorAll('[data-testid=company-card] .cvn-selectable')].find((node) => node.textContent.startsWith(\"Servers in 'Ops'\"));" +
      "return { text: box.textContent.length, scrolls: box.scrollHeight > box.clientHeight, tabIndex: box.tabIndex };",
  );
  assert.deepEqual(whole, {
    text: longError.length,
    scrolls: true,
    tabIndex: 0,
  });
  for (const card of await cards()) assert.ok(card.height < 800, JSON.stringify(card));
  await screenshots(session, "page-start-long-sync-error-whole");
});

test("an error toast stays in sight, in full, under later toasts until it is closed", async (t) => {
  const session = await changedDemo(t, "toasts");
  await session.go("#/servers", "All Servers");
  await session.waitText("9 of 9 servers");
  await session.clickNamed("Select acme-web-1", { role: "checkbox" });
  await session.clickNamed("Open SSH (1)");
  await session.waitText("Could not open SSH session");
  const addresses = await session.script(
    "return [...document.querySelectorAll('button[aria-label^=\"Copy \"]')].slice(0, 4).map((node) => node.getAttribute('aria-label'));",
  );
  assert.equal(addresses.length, 4, JSON.stringify(addresses));
  for (const name of addresses) await session.clickNamed(name);
  await waitFor("four more toasts", () =>
    session.script("return document.querySelectorAll('[data-sonner-toast]').length >= 5;"),
  );
  const inSight = () =>
    session.script(
      "const toast = [...document.querySelectorAll('[data-sonner-toast]')].find((node) => node.textContent.includes('Could not open SSH session'));" +
        "if (!toast || toast.getAnimations().length > 0 || toast.getAttribute('data-mounted') !== 'true') return null;" +
        "const box = toast.getBoundingClientRect();" +
        "const others = [...document.querySelectorAll('[data-sonner-toast]')].filter((node) => node !== toast).map((node) => node.getBoundingClientRect());" +
        "const overlapped = others.some((r) => r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top);" +
        "const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);" +
        "return { visible: toast.getAttribute('data-visible'), opacity: getComputedStyle(toast.querySelector('[data-content]')).opacity," +
        " inWindow: box.top >= 0 && box.bottom <= innerHeight, overlapped, onTop: toast.contains(hit) };",
    );
  const state = await waitFor("the error toast at rest", inSight);
  assert.deepEqual(state, {
    visible: "true",
    opacity: "1",
    inWindow: true,
    overlapped: false,
    onTop: true,
  });
  await screenshots(session, "page-start-error-toast-kept");
  // The notices go by themselves; the error stays until it is closed.
  await waitFor("the notices gone", () =>
    session.script(
      "return ![...document.querySelectorAll('[data-sonner-toast]')].some((node) => node.getAttribute('data-type') !== 'error');",
    ),
  );
  assert.ok(await inSight(), "the error toast after the notices went");
  await session.script(
    "[...document.querySelectorAll('[data-sonner-toast]')].find((node) => node.textContent.includes('Could not open SSH session')).querySelector('[data-close-button]').click(); return null;",
  );
  await waitFor("the error toast closed", () =>
    session.script(
      "return ![...document.querySelectorAll('[data-sonner-toast]')].some((node) => node.textContent.includes('Could not open SSH session'));",
    ),
  );
});

test("at 1,024 px the headers' descriptions and the attention hints wrap, whole, where a line is too short", async (t) => {
  const session = await changedDemo(t, "narrow");
  await h.must("POST", `${session.base}/window/rect`, {
    width: 1024,
    height: 640,
  });
  // Each text whole: nothing hidden past its box, across or below.
  const cutTexts = () =>
    session.script(
      "const texts = [...document.querySelectorAll('main header p'), ...[...document.querySelectorAll('main button span')]" +
        ".filter((node) => /The host may still be up|Over a critical threshold|Above a warning threshold/.test(node.textContent))];" +
        "return { count: texts.length, cut: texts.filter((node) => node.scrollWidth > node.clientWidth + 1 || node.scrollHeight > node.clientHeight + 1)" +
        ".map((node) => node.textContent), lines: texts.map((node) => Math.round(node.getBoundingClientRect().height / parseFloat(getComputedStyle(node).lineHeight))) };",
    );
  for (const [hash, heading, texts] of [
    ["#/", "Overview", 4],
    ["#/servers", "All Servers", 1],
    ["#/companies", "Companies", 1],
    ["#/ssh", "SSH Profiles", 1],
  ]) {
    await session.go(hash, heading);
    await settledPage(session, heading);
    const state = await cutTexts();
    assert.equal(state.count, texts, `${heading}: ${JSON.stringify(state)}`);
    assert.deepEqual(state.cut, [], `${heading}: ${JSON.stringify(state)}`);
    if (heading === "Overview")
      assert.ok(Math.max(...state.lines) >= 3, `the hint wraps to three lines: ${JSON.stringify(state)}`);
    if (heading !== "All Servers")
      await screenshots(session, `page-start-narrow-${heading.toLowerCase().replace(" ", "-")}`);
  }
});
