// Text from servers and Dizoz in the real window: a right-to-left override in a server name and a
// mount point, a 5,000-character kernel text and a 3,000-character mount path, seeded into the demo
// data of acme-web-2. Each stays in its own place: the program's words around it keep their order
// and every card keeps to the page, in the light and the dark theme.
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

const RLO = "\u202E";
const mount = `/srv/${RLO}atad/${"m".repeat(3000)}`;
const kernel = `6.8.0-${"k".repeat(5000)}`;
const name = `acme-web-2${RLO}x`;

const quote = (text) => `'${text.replaceAll("'", "''")}'`;

async function sql(database, statement) {
  const { stdout } = await run("sqlite3", [database, statement]);
  return stdout.trim();
}

async function seedOutsideText(database) {
  const latest =
    "(SELECT h.id FROM health_samples h JOIN servers s ON s.id = h.server_id" +
    " WHERE s.name = 'acme-web-2' AND h.successful = 1 ORDER BY h.sampled_at DESC LIMIT 1)";
  const rule = `json_object('metric', ${quote(`disk:${mount}`)}, 'level', 'critical', 'message', ${quote(`Disk ${mount} 95.0% ≥ critical 90%`)}, 'value', 95.0, 'threshold', 90.0)`;
  await sql(
    database,
    `UPDATE health_samples SET report_json = json_insert(json_set(report_json, '$.host.kernel', ${quote(kernel)}),` +
      ` '$.filesystems[#]', json_set(json_extract(report_json, '$.filesystems[0]'), '$.mountPoint', ${quote(mount)})),` +
      ` evaluation_json = json_insert(evaluation_json, '$.rules[#]', json(${rule})) WHERE id = ${latest};` +
      `UPDATE servers SET name = ${quote(name)} WHERE name = 'acme-web-2';`,
  );
  assert.equal(await sql(database, `SELECT count(*) FROM servers WHERE name = ${quote(name)};`), "1");
}

// Where the words of the rule for the long mount point stand: "critical" must read left to right,
// and after the mount point, which an override leaking out of it would turn around.
const ruleLayout = (session) =>
  session.script(
    "const item = [...document.querySelectorAll('main li')].find((node) => node.textContent.startsWith('critical') && node.textContent.includes('/srv/'));" +
      "if (!item) return null;" +
      "const texts = []; const walker = document.createTreeWalker(item, NodeFilter.SHOW_TEXT); let node;" +
      "while ((node = walker.nextNode())) texts.push(node);" +
      "const own = texts.find((text) => text.data.includes('critical 90%'));" +
      "const path = texts.find((text) => text.data.includes('/srv/'));" +
      "const box = (text, from, to) => { const range = document.createRange(); range.setStart(text, from); range.setEnd(text, to); return range.getBoundingClientRect(); };" +
      "const word = own.data.indexOf('critical 90%');" +
      "return { cLeft: box(own, word, word + 1).left, lLeft: box(own, word + 7, word + 8).left," +
      " wordTop: box(own, word, word + 1).top, mountBottom: box(path, 0, path.data.length).bottom };",
  );

// Every card keeps within the page's main column; nothing widens the page sideways.
const overflows = (session) =>
  session.script(
    "const main = document.querySelector('main'); const edge = main.getBoundingClientRect().right + 1;" +
      "const faults = [...main.querySelectorAll('.shadow-card')].filter((card) => card.getBoundingClientRect().right > edge)" +
      ".map((card) => card.querySelector('h3')?.textContent ?? card.className);" +
      "if (main.scrollWidth > main.clientWidth + 1) faults.push(`main scrolls sideways: ${main.scrollWidth} > ${main.clientWidth}`);" +
      "return faults;",
  );

async function setTheme(session, theme) {
  const saved = await h.callClient(
    session,
    `CvnClient.api.getSettings().then(({ settings }) => CvnClient.api.saveSettings({ ...settings, theme: '${theme}' }))`,
  );
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await session.reload();
  await waitFor(`the ${theme} page`, () =>
    session.script("return document.documentElement.classList.contains('dark') === arguments[0];", [theme === "dark"]),
  );
}

test("a hostile server name, mount point and kernel text stay in their places", async (t) => {
  const home = await h.freshHome("outside-text");
  const first = await h.startSession("outside-text-seed", { home });
  await first.go("#/servers", "All Servers");
  await first.waitText("acme-web-2");
  const database = first.database;
  await first.close();
  await seedOutsideText(database);

  const session = await h.startSession("outside-text", { home });
  t.after(() => session.close());
  await session.go("#/servers", "All Servers");
  await session.waitText(name);
  const id = await sql(database, `SELECT id FROM servers WHERE name = ${quote(name)};`);

  for (const theme of ["light", "dark"]) {
    await setTheme(session, theme);
    await session.go(`#/servers/${id}`, name);
    await session.waitText("Why this server is");

    const layout = await waitFor("the mount point's rule", () => ruleLayout(session));
    assert.ok(layout.cLeft < layout.lLeft, `"critical" reads left to right: ${JSON.stringify(layout)}`);
    assert.ok(
      layout.wordTop >= layout.mountBottom - 20,
      `the rule's words follow the mount point: ${JSON.stringify(layout)}`,
    );
    assert.deepEqual(await overflows(session), []);

    // The cut kernel text is a stop for the keyboard and shows whole on focus.
    // A scroll closes an open tooltip: the value is brought into view, and the scroll has been
    // dispatched by the second frame after, before it takes the focus.
    const kernelValue =
      "[...document.querySelectorAll('main bdi')].find((node) => node.textContent.startsWith('6.8.0-kkk'))";
    await session.asyncScript(
      `const done = arguments[0]; ${kernelValue}.scrollIntoView({ block: 'center' });` +
        "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));",
    );
    const shown = await session.script(`const value = ${kernelValue}; value.focus(); return value.tabIndex;`);
    assert.equal(shown, 0);
    const tooltip = await waitFor("the kernel's tooltip", () =>
      session.script("return document.querySelector('[role=tooltip]')?.textContent ?? null;"),
    );
    assert.equal(tooltip, kernel);
    await session.screenshot(`outside-text-host-${theme}`);

    await session.script(
      "document.activeElement?.blur();" +
        "[...document.querySelectorAll('main h3')].find((node) => node.textContent === 'Filesystems')?.scrollIntoView({ block: 'start' }); return null;",
    );
    await waitFor("no tooltip", () => session.script("return document.querySelector('[role=tooltip]') === null;"));
    await session.screenshot(`outside-text-filesystems-${theme}`);
  }
});
