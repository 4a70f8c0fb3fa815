// The servers page in the real window: the seeded demo fleet, its filters, sorting, selection and row
// actions, and servers that Dizoz no longer returns. Run: node servers.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";

import { Key, e2eHarness, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

const rowsScript =
  "return [...document.querySelectorAll('[data-testid=server-row]')].map((row) => ({" +
  " name: row.querySelector('td:nth-child(2) button').textContent," +
  // What follows the name: the Dizoz state badge, when there is one.
  " state: row.querySelector('td:nth-child(2) > div').textContent.slice(row.querySelector('td:nth-child(2) button').textContent.length)," +
  " connection: row.querySelector('td:nth-child(4)').innerText.replace(/\\s+/g, ' ').trim()," +
  " health: row.querySelector('td:nth-child(5)').innerText.trim() }));";

const rows = (session) => session.script(rowsScript);
const names = async (session) => (await rows(session)).map((row) => row.name);
const footer = (session) =>
  session.script("return document.querySelector('[data-testid=servers-footer]')?.textContent ?? null;");

// Waits until the table shows exactly these server names, in this order.
async function waitRows(session, expected) {
  let last;
  await waitFor(`the rows ${expected.join(", ")}`, async () => {
    last = await names(session);
    return JSON.stringify(last) === JSON.stringify(expected);
  }).catch((error) => {
    throw new Error(`${error.message}; the table shows ${JSON.stringify(last)}`);
  });
}

async function waitFooter(session, expected) {
  let last;
  await waitFor(`the footer ${expected}`, async () => (last = await footer(session)) === expected).catch((error) => {
    throw new Error(`${error.message}; it reads ${JSON.stringify(last)}`);
  });
}

const hash = (session) => session.script("return location.hash;");

// A toast slides in after its text is in the page; a screenshot waits until it has arrived.
// For the screenshot: the toast in place, or already gone again when a loaded machine polled too
// slowly to see it still (its text was seen before this is called).
const toastSettled = (session) =>
  waitFor("the toast in place or gone", () =>
    session.script(
      "const toast = document.querySelector('[data-sonner-toast]');" +
        "return !toast || (getComputedStyle(toast).opacity === '1' && toast.getAnimations().length === 0);",
    ),
  );

async function serverIds(session) {
  const reply = await h.callClient(session, "CvnClient.api.listServers()");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return Object.fromEntries(reply.value.map((server) => [server.name, server.id]));
}

const demoDatabase = (session) => path.join(session.dataFolder, "demo.sqlite");

async function sql(database, statement) {
  const { stdout } = await run("sqlite3", [database, statement]);
  return stdout.trim();
}

// A fresh home whose demo data is seeded by a first start, changed with `statement`, then opened
// again on the servers page. Demo mode keeps its own database and seeds it only once, so the
// change survives the next start.
async function changedDemoStart(name, statement) {
  const home = await h.freshHome(name);
  const first = await h.startSession(`${name}-1`, { home });
  await first.go("#/servers", "All Servers");
  await waitFooter(first, "9 of 9 servers");
  const ids = await serverIds(first);
  await first.close();
  const database = demoDatabase(first);
  await sql(database, statement);
  const session = await h.startSession(`${name}-2`, { home });
  await session.go("#/servers", "All Servers");
  return { home, session, database, ids };
}

const healthOrder = [
  ["acme-web-2", "Critical"],
  ["globex-app", "Critical"],
  ["globex-internal", "Critical"],
  ["acme-db", "Warning"],
  ["acme-worker", "Warning"],
  ["acme-web-1", "Healthy"],
  ["globex-cache", "Healthy"],
  ["acme-legacy", "Never checked"],
  ["globex-staging", "SSH not set up"],
];

test("the demo fleet on the servers page", async (t) => {
  const session = await h.startSession("servers", { home: await h.freshHome("servers") });
  await session.go("#/servers", "All Servers");
  await waitFooter(session, "9 of 9 servers");
  const ids = await serverIds(session);

  await t.test(
    "rows come in health order with never-checked last; reversing keeps name order among equals",
    async () => {
      const shown = await rows(session);
      assert.deepEqual(
        shown.map((row) => [row.name, row.health]),
        healthOrder,
      );
      assert.equal(
        await session.script("return document.querySelector('th[aria-sort=ascending]')?.textContent;"),
        "Health",
      );
      await session.screenshot("servers-page");

      await session.clickNamed("Health");
      // Equal values fall back to ascending names in both directions.
      await waitRows(session, [
        "acme-legacy",
        "globex-staging",
        "acme-web-1",
        "globex-cache",
        "acme-db",
        "acme-worker",
        "acme-web-2",
        "globex-app",
        "globex-internal",
      ]);
      assert.equal(
        await session.script("return document.querySelector('th[aria-sort=descending]')?.textContent;"),
        "Health",
      );
      await session.clickNamed("Health");
      await waitRows(
        session,
        healthOrder.map(([name]) => name),
      );
    },
  );

  await t.test("a private-only server shows its private address with the hint", async () => {
    const internal = (await rows(session)).find((row) => row.name === "globex-internal");
    assert.equal(internal.connection, "10.20.0.5 (private) globex-internal");
    await session.script(
      "[...document.querySelectorAll('[data-testid=server-row] td:nth-child(4) span')]" +
        ".find((node) => node.textContent === '(private)').setAttribute('data-e2e-hover', '1'); return null;",
    );
    await session.pointer("[data-e2e-hover]");
    await session.waitText("Private IP only — VPN or jump host required");
    await session.screenshot("servers-private-ip-tooltip");
  });

  await t.test("the search matches names, sites, private addresses and companies, whatever the case", async () => {
    const cases = [
      ["GLOBEX", ["globex-app", "globex-internal", "globex-cache", "globex-staging"]],
      ["shop.acme", ["acme-web-1"]],
      // acme-web-1 shows its public address; its private one is searched too.
      ["10.10.0.11", ["acme-web-1"]],
      ["fra1", ["acme-worker"]],
      ["   ", healthOrder.map(([name]) => name)],
      ["no-such-server", []],
    ];
    for (const [text, expected] of cases) {
      await session.erase("input[aria-label='Search servers']");
      await session.type("input[aria-label='Search servers']", text);
      if (expected.length === 0) await session.waitText("No servers match these filters.");
      else await waitRows(session, expected);
      await waitFooter(session, `${expected.length} of 9 servers`);
    }
    await session.erase("input[aria-label='Search servers']");
    await waitFooter(session, "9 of 9 servers");
  });

  await t.test("Tab walks from the search box through the company and status filters", async () => {
    await session.click("input[aria-label='Search servers']");
    const walk = [];
    for (let step = 0; step < 3; step += 1) {
      await session.keys(Key.Tab);
      walk.push(await session.focused());
    }
    assert.deepEqual(
      walk.map((node) => [node.tag, node.label]),
      [
        ["select", "Company"],
        ["select", "Health status"],
        ["button", "Select all visible servers"],
      ],
    );
  });

  await t.test("the company and status filters narrow the table and the footer", async () => {
    await session.choose("select[aria-label='Company']", "Globex Ltd");
    await waitRows(session, ["globex-app", "globex-internal", "globex-cache", "globex-staging"]);
    await session.choose("select[aria-label='Health status']", "Needs attention");
    await waitRows(session, ["globex-app", "globex-internal"]);
    await waitFooter(session, "2 of 9 servers");
    await session.choose("select[aria-label='Company']", "All companies");
    await waitRows(session, ["acme-web-2", "globex-app", "globex-internal", "acme-db", "acme-worker"]);
    await session.choose("select[aria-label='Health status']", "SSH not configured");
    await waitRows(session, ["globex-staging"]);
    await session.choose("select[aria-label='Health status']", "All statuses");
    await waitFooter(session, "9 of 9 servers");
  });

  await t.test("selected servers: the counts, and Open SSH is refused in demo mode", async () => {
    await session.clickNamed("Select acme-web-1", { role: "checkbox" });
    await session.clickNamed("Select globex-staging", { role: "checkbox" });
    await waitFooter(session, "9 of 9 servers · 2 selected");
    await session.waitText("Check Selected (2)");
    // globex-staging has no SSH settings, so only one session would open.
    await session.clickNamed("Open SSH (1)");
    const shown = await session.waitText("Could not open SSH session");
    assert.match(shown, /Opening a terminal is disabled in demo mode \(the servers are fictional\)\./);
    await toastSettled(session);
    await session.screenshot("servers-open-ssh-refused");

    await session.clickNamed("Select acme-web-1", { role: "checkbox" });
    await waitFooter(session, "9 of 9 servers · 1 selected");
    assert.equal(
      await session.script(
        "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open SSH (0)')?.disabled ?? null;",
      ),
      true,
    );
    await session.clickNamed("Select globex-staging", { role: "checkbox" });
    await waitFooter(session, "9 of 9 servers");
  });

  await t.test("the row menu's Configure SSH opens the detail page on its SSH tab", async () => {
    await session.clickNamed("Actions for acme-db");
    await session.waitText("Open Dizoz dashboard");
    await session.screenshot("servers-row-menu");
    await session.clickNamed("Configure SSH", { role: "menuitem" });
    await waitFor("the SSH tab's address", async () => (await hash(session)) === `#/servers/${ids["acme-db"]}?tab=ssh`);
    await waitFor("the SSH tab selected", () =>
      session.script(
        "return [...document.querySelectorAll('[role=tab]')].some((tab) => tab.getAttribute('aria-selected') === 'true' && tab.textContent.trim() === 'SSH');",
      ),
    );
  });

  await t.test("double-clicking a row opens the server's detail page", async () => {
    await session.go("#/servers", "All Servers");
    await waitFooter(session, "9 of 9 servers");
    // The company cell: a part of the row that is not a control of its own.
    await session.pointer("[data-testid=server-row]:nth-child(6) td:nth-child(3)", 2);
    await waitFor("the detail page's address", async () => (await hash(session)) === `#/servers/${ids["acme-web-1"]}`);
    await waitFor("the detail page's heading", () =>
      session.script("return document.querySelector('main h1')?.textContent === 'acme-web-1';"),
    );
  });

  await session.close();
});

test("servers no longer returned by Dizoz: review, archive, restore and delete", async (t) => {
  const { session, database, ids } = await changedDemoStart(
    "missing",
    "UPDATE servers SET dizoz_state = 'missing' WHERE name IN ('acme-worker', 'globex-cache');",
  );

  await t.test("the missing servers are hidden behind a warning bar", async () => {
    await session.waitText(
      "2 servers were removed from Dizoz. They're hidden and no longer checked; history is kept until you remove them.",
    );
    await waitRows(session, [
      "acme-web-2",
      "globex-app",
      "globex-internal",
      "acme-db",
      "acme-web-1",
      "acme-legacy",
      "globex-staging",
    ]);
    await waitFooter(session, "7 of 9 servers");
    await session.screenshot("servers-missing-bar");
  });

  await t.test("Review lists them with their badges and the bar's actions", async () => {
    await session.clickNamed("Review");
    await session.waitText(
      "Servers that no longer exist in Dizoz, or that you archived. Nothing here is changed in Dizoz.",
    );
    await waitRows(session, ["acme-worker", "globex-cache"]);
    assert.equal(
      await session.script("return document.querySelector(\"select[aria-label='Health status']\").value;"),
      "missing",
    );
    const text = await session.bodyText();
    assert.match(text, /Archive all \(2\)/);
    assert.match(text, /Delete all local records \(2\)/);
    assert.deepEqual(
      (await rows(session)).map((row) => row.state),
      ["Missing", "Missing"],
    );
    await session.screenshot("servers-removed-view");
  });

  await t.test("archiving one leaves it in the view as archived and out of the total", async () => {
    await session.clickNamed("Actions for acme-worker");
    await session.clickNamed("Archive", { role: "menuitem" });
    await session.waitText("Archived acme-worker");
    await session.waitText("Archive all (1)");
    await waitFooter(session, "2 of 8 servers");
    assert.deepEqual(
      (await rows(session)).map((row) => [row.name, row.state]),
      [
        ["acme-worker", "Archived"],
        ["globex-cache", "Missing"],
      ],
    );
    assert.equal(
      await sql(database, `SELECT dizoz_state FROM servers WHERE id = '${ids["acme-worker"]}';`),
      "archived",
    );
  });

  await t.test("restoring it makes it active again", async () => {
    await session.clickNamed("Actions for acme-worker");
    await session.clickNamed("Restore", { role: "menuitem" });
    await session.waitText("Restored acme-worker");
    await waitRows(session, ["globex-cache"]);
    await waitFooter(session, "1 of 9 servers");
    assert.equal(await sql(database, `SELECT dizoz_state FROM servers WHERE id = '${ids["acme-worker"]}';`), "active");
  });

  await t.test("Escape closes the delete dialog; Delete removes the local record", async () => {
    await session.clickNamed("Actions for globex-cache");
    await session.clickNamed("Delete local record…", { role: "menuitem" });
    await session.waitText("Delete local record for globex-cache?");
    assert.match(
      await session.bodyText(),
      /Removes the server's local metadata, SSH setup and health history from this computer\. Nothing is changed in Dizoz or on the server\./,
    );
    await session.screenshot("servers-delete-dialog");
    await session.keys(Key.Escape);
    await waitFor("the dialog closed", () => session.script("return !document.querySelector('[role=dialog]');"));
    await waitRows(session, ["globex-cache"]);

    await session.clickNamed("Actions for globex-cache");
    await session.clickNamed("Delete local record…", { role: "menuitem" });
    await session.clickNamed("Delete");
    await session.waitText("Deleted local record for globex-cache");
    await session.waitText("No servers match these filters.");
    assert.equal(await sql(database, `SELECT count(*) FROM servers WHERE id = '${ids["globex-cache"]}';`), "0");
    assert.equal(
      await sql(database, `SELECT count(*) FROM health_samples WHERE server_id = '${ids["globex-cache"]}';`),
      "0",
    );
  });

  await t.test("Done returns to every server, with no warning bar left", async () => {
    await session.clickNamed("Done");
    await waitFooter(session, "8 of 8 servers");
    assert.doesNotMatch(await session.bodyText(), /removed from Dizoz/);
    await session.screenshot("servers-after-removal");
  });

  await session.close();
});

test("the removed view's bulk actions: archive all, then delete all local records", async (t) => {
  const { session, database } = await changedDemoStart(
    "bulk",
    "UPDATE servers SET dizoz_state = 'missing' WHERE name IN ('acme-legacy', 'globex-app');" +
      "UPDATE servers SET dizoz_state = 'archived' WHERE name = 'acme-db';",
  );
  await session.waitText("2 servers were removed from Dizoz.");
  // The archived one is out of the total as well as out of the rows.
  await waitFooter(session, "6 of 8 servers");
  await session.clickNamed("Review");
  await waitRows(session, ["globex-app", "acme-db", "acme-legacy"]);

  await t.test("Archive all counts only the missing servers and archives each", async () => {
    await session.clickNamed("Archive all (2)");
    await session.waitText("Archived 2 servers");
    await waitFor("no Archive all left", async () => !/Archive all/.test(await session.bodyText()));
    assert.equal(
      await sql(
        database,
        "SELECT group_concat(dizoz_state) FROM servers WHERE name IN ('acme-legacy', 'globex-app', 'acme-db');",
      ),
      "archived,archived,archived",
    );
    await waitFooter(session, "3 of 6 servers");
  });

  await t.test("Delete all local records names them all, deletes them and returns to every server", async () => {
    // The archive's toast lies over the bar's buttons and slides as the pointer nears it, and it
    // stays while the pointer rests on it: the pointer moves off, and the toast is let go first.
    await session.pointer("h1");
    await waitFor(
      "the toast gone",
      async () => !(await session.script("return !!document.querySelector('[data-sonner-toast]');")),
    );
    await session.clickNamed("Delete all local records (3)");
    await session.waitText("Delete 3 local records?");
    const listed = await session.script(
      "return [...document.querySelectorAll('[role=dialog] p')].map((node) => node.textContent).find((text) => text.includes('acme-db')) ?? '';",
    );
    assert.deepEqual(listed.split(", ").sort(), ["acme-db", "acme-legacy", "globex-app"]);
    await session.screenshot("servers-delete-all-dialog");
    await session.clickNamed("Delete");
    await session.waitText("Deleted 3 local records");
    await waitFooter(session, "6 of 6 servers");
    assert.equal(
      await session.script("return document.querySelector(\"select[aria-label='Health status']\").value;"),
      "all",
    );
    assert.equal(await sql(database, "SELECT count(*) FROM servers;"), "6");
  });

  await session.close();
});

test("a revoked server is hidden until shown, and the choice outlives a restart", async (t) => {
  const { home, session: second } = await changedDemoStart(
    "revoked",
    "UPDATE servers SET revoked = 1 WHERE name = 'globex-cache';",
  );

  await t.test("hidden by default, counted in the footer, shown by the toggle", async () => {
    await waitFooter(second, "8 of 9 servers · 1 revoked hidden");
    assert.ok(!(await names(second)).includes("globex-cache"));
    // A click on the toggle's label, as a user would click its text.
    await second.script(
      "[...document.querySelectorAll('label')].find((node) => node.textContent.trim() === 'Show revoked (1)')" +
        ".setAttribute('data-e2e-toggle', '1'); return null;",
    );
    await second.click("[data-e2e-toggle]");
    await waitFooter(second, "9 of 9 servers");
    const cache = (await rows(second)).find((row) => row.name === "globex-cache");
    assert.equal(cache.state, "Revoked");
    assert.equal(await second.script("return localStorage.getItem('cvn-show-revoked');"), "1");
  });
  await second.close();

  await t.test("the next start still shows revoked servers", async () => {
    const third = await h.startSession("revoked-3", { home });
    await third.go("#/servers", "All Servers");
    await waitFooter(third, "9 of 9 servers");
    assert.equal(
      await third.script(
        "return [...document.querySelectorAll('label')].find((node) => node.textContent.trim() === 'Show revoked (1)')" +
          "?.querySelector('[role=checkbox]').getAttribute('aria-checked') ?? null;",
      ),
      "true",
    );
    await third.close();
  });
});
