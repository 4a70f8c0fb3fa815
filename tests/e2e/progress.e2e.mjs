// End-to-end tests of the health-check progress cards: the real program in demo mode, started
// through real clicks. Run by CTest: node progress.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, waitFor } from "./harness.mjs";

const h = e2eHarness();

const stack = 'section[aria-label="Health check progress"]';

// What each shown card says: its title and its "done/requested" count, top to bottom.
const cards = (session) =>
  session.script(
    "const stack = document.querySelector(arguments[0]);" +
      "if (!stack) return [];" +
      "return [...stack.children].map((card) => ({" +
      " title: card.querySelector('.font-semibold')?.textContent ?? ''," +
      " count: card.querySelector('[aria-live]')?.textContent ?? '' }));",
    [stack],
  );

test("Check All shows its progress and the finished card stays until it is dismissed", async (t) => {
  const session = await h.startSession("check-all", { home: await h.freshHome("check-all") });
  t.after(() => session.close());
  await session.go("#/", "Overview");
  // Every count the card shows, as it shows it; a poll could miss the quick ones.
  await session.script(
    "window.__counts = [];" +
      "new MutationObserver(() => {" +
      " const count = document.querySelector(arguments[0] + ' [aria-live]')?.textContent;" +
      " if (count && window.__counts.at(-1) !== count) window.__counts.push(count);" +
      "}).observe(document.body, { subtree: true, childList: true, characterData: true });" +
      "return null;",
    [stack],
  );
  await session.clickNamed("Check All");
  const running = await waitFor("the running card", async () => {
    const shown = await cards(session);
    return shown.length === 1 && shown[0].title === "Checking all servers" ? shown : null;
  });
  assert.match(running[0].count, /^\d\/9$/);

  await waitFor("the finished card", async () => (await cards(session))[0]?.title === "Check finished");
  // The demo fleet has nine servers; the one without SSH is skipped and counts as done at once.
  const counts = await session.script("return window.__counts;");
  assert.equal(counts[0], "1/9");
  assert.equal(counts.at(-1), "9/9");
  const done = counts.map((count) => Number(count.split("/")[0]));
  assert.deepEqual(
    done,
    [...done].sort((a, b) => a - b),
    `counts went back: ${counts}`,
  );
  const text = await session.script("return document.querySelector(arguments[0]).innerText;", [stack]);
  assert.match(text, /1 skipped \(no SSH \/ already running\)/);
  await session.screenshot("progress-finished");

  // The run's refresh has come and gone, and another page is shown: the card is still there.
  await session.go("#/servers", "All Servers");
  await session.waitText(/\b9 of 9 servers\b/);
  assert.deepEqual(await cards(session), [{ title: "Check finished", count: "9/9" }]);

  await session.clickNamed("Dismiss");
  await waitFor(
    "the stack to go",
    async () => !(await session.script("return !!document.querySelector(arguments[0]);", [stack])),
  );
});

test("with four runs the three started last are shown, and a dismissed one makes room for the older", async (t) => {
  const session = await h.startSession("four-runs", { home: await h.freshHome("four-runs") });
  t.after(() => session.close());
  await session.go("#/", "Overview");
  await session.clickNamed("Check All");
  await waitFor("the first card", async () => (await cards(session)).length === 1);

  // Three single-server checks, each a run and a card of its own.
  await session.go("#/servers", "All Servers");
  for (const server of ["acme-web-1", "acme-worker", "globex-cache"]) {
    // The cards and toasts float over the bottom of the window: the search brings the row to the top.
    // Emptied with key presses: a re-render after WebDriver's silent clear would put the old search back.
    await session.erase('input[aria-label="Search servers"]');
    await session.type('input[aria-label="Search servers"]', server);
    await session.waitText(/\b1 of 9 servers\b/);
    await session.clickNamed(`Actions for ${server}`);
    await session.clickNamed("Check health now", { role: "menuitem" });
    // A menu still closing keeps the focus to itself: keys meant for the search would go to it.
    await waitFor("the menu closed", () =>
      session.script("return document.querySelectorAll('[role=menu]').length === 0;"),
    );
  }
  const single = ({ count }) => count.endsWith("/1");
  await waitFor("three single-server cards", async () => {
    const shown = await cards(session);
    return shown.length === 3 && shown.every(single);
  });
  await session.screenshot("progress-three-of-four");

  await session.clickNamed("Dismiss");
  const after = await waitFor("the Check All card again", async () => {
    const shown = await cards(session);
    return shown.length === 3 && shown.some(({ count }) => count.endsWith("/9")) ? shown : null;
  });
  // The older run comes back on top; the two newer single-server cards stay below it.
  assert.match(after[0].count, /\/9$/);
  assert.equal(after.slice(1).filter(single).length, 2);
});
