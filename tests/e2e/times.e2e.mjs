// Relative times in the real window, on the demo data: they follow the clock while a page stays
// open, cell by cell, without the page loading or drawing its tables again. The page's clock is
// moved from the test, so no test waits for real minutes to pass.
//   node times.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, waitFor } from "./harness.mjs";

const h = e2eHarness();

async function demoSession(t, name) {
  const session = await h.startSession(name, { home: await h.freshHome(name) });
  t.after(() => session.close());
  return session;
}

// Moves the page's clock `ms` ahead. With `shown`, the page also learns at once, as when a hidden
// window is shown again; without it the page finds out at its own next tick.
const advanceClock = (session, ms, { shown = true } = {}) =>
  session.script(
    "window.__cvnRealNow ??= Date.now.bind(Date);" +
      "window.__cvnClockShift = (window.__cvnClockShift ?? 0) + arguments[0];" +
      "Date.now = () => window.__cvnRealNow() + window.__cvnClockShift;" +
      "if (arguments[1]) document.dispatchEvent(new Event('visibilitychange'));" +
      "return null;",
    [ms, shown],
  );

// The relative times in the page area, marked so that a test can tell a redrawn one from a kept one.
const markTimes = (session) =>
  session.script(
    "return [...document.querySelectorAll('main time')].map((node) => { node.dataset.e2eKept = '1'; return node.textContent; });",
  );

const timesNow = (session) =>
  session.script(
    "return [...document.querySelectorAll('main time')].map((node) => ({ text: node.textContent, kept: node.dataset.e2eKept === '1' }));",
  );

// Counts the commands the page sends from now on.
const countCommands = (session) =>
  session.script(
    "window.__cvnCommands = [];" +
      "const bridge = window.__CORVANE__; const invoke = bridge.invoke.bind(bridge);" +
      "bridge.invoke = (command, args) => { window.__cvnCommands.push(command); return invoke(command, args); };" +
      "return bridge.invoke !== invoke;",
  );

const cardTitle = (session) =>
  session.script(
    "return document.querySelector('section[aria-label=\"Health check progress\"] .font-semibold')?.textContent ?? null;",
  );

test("after a check the overview's times move on from just now, without loading or redrawing the table", async (t) => {
  const session = await demoSession(t, "overview-times");
  await session.go("#/", "Overview");
  await session.waitText("last check 12 hours ago");
  await session.clickNamed("Check All");
  await waitFor("the finished run", async () => (await cardTitle(session)) === "Check finished");
  await session.waitText("last check just now");
  // The header's time and one per checked row; the server without SSH settings was never checked.
  let texts = [];
  let first;
  const before = await waitFor("every checked row's time fresh", async () => {
    texts = await markTimes(session);
    first ??= texts.join(" | ");
    return texts.length === 9 && texts.every((text) => text === "just now") ? texts : null;
  }).catch((error) => {
    throw new Error(`${error.message}; shown: ${texts.join(" | ")}; first: ${first}`);
  });
  assert.equal(before.length, 9);
  assert.equal(await countCommands(session), true);

  // No event tells the page: its own tick must find the time moved.
  await advanceClock(session, 100_000, { shown: false });
  await session.waitText("last check 2 minutes ago");
  const moved = await waitFor("the cells moved on", async () => {
    const shown = await timesNow(session);
    return shown.length === 9 && shown.every(({ text }) => text === "2 minutes ago") ? shown : null;
  });
  assert.ok(
    moved.every(({ kept }) => kept),
    "the table's time cells are the ones drawn before",
  );
  assert.deepEqual(await session.script("return window.__cvnCommands;"), [], "nothing was loaded again");
  await session.screenshot("times-overview-moved");

  await advanceClock(session, 60 * 60_000);
  await session.waitText("last check 1 hour ago");
  await waitFor("the cells an hour on", async () =>
    (await timesNow(session)).every(({ text, kept }) => kept && text === "1 hour ago"),
  );
  assert.deepEqual(await session.script("return window.__cvnCommands;"), []);
});

test("every page's relative times follow the clock while the page stays", async (t) => {
  const session = await demoSession(t, "pages-times");
  const servers = await h.callClient(session, "CvnClient.api.listServers()");
  assert.equal(servers.ok, true, JSON.stringify(servers));
  const server = servers.value.find((item) => item.name === "acme-web-2");
  assert.ok(server);
  const pages = [
    { hash: "#/servers", heading: "All Servers", name: "servers" },
    { hash: `#/servers/${server.id}`, heading: "acme-web-2", name: "server-header" },
    { hash: `#/servers/${server.id}`, heading: "acme-web-2", name: "server-dizoz", tab: "Dizoz" },
    { hash: "#/companies", heading: "Companies", name: "companies" },
  ];
  for (const { hash, heading, name, tab } of pages) {
    await session.go(hash, heading);
    if (tab) {
      await session.clickNamed(tab, { role: "tab" });
      await session.waitText("Last synced");
    }
    const before = await waitFor(`the times on ${name}`, async () => {
      const texts = await markTimes(session);
      return texts.length > 0 ? texts : null;
    });
    // Two days on, every hours-old or days-old time says a number of days, each one different.
    await advanceClock(session, 2 * 86_400_000);
    const after = await waitFor(`the times on ${name} moved`, async () => {
      const shown = await timesNow(session);
      return shown.length === before.length && shown.every(({ text }, index) => text !== before[index]) ? shown : null;
    }).catch((error) => {
      throw new Error(`${error.message}; before: ${before.join(" | ")}`);
    });
    assert.ok(
      after.every(({ text, kept }) => kept && /\bdays ago$/.test(text)),
      `${name}: ${JSON.stringify(after)} (before: ${before.join(" | ")})`,
    );
    await session.screenshot(`times-${name}-moved`);
  }
});
