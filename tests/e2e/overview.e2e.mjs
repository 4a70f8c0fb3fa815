// The overview and welcome pages in the real window, on the seeded demo data (a fresh home per
// scenario): the figures against the program's own summary, the card filters, the keyboard, the
// welcome steps and the finishing of set-up.
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, Key, waitFor } from "./harness.mjs";

const h = e2eHarness();

// A failed scenario still ends its session: the driver runs only one at a time.
async function demoSession(t, name, options = {}) {
  const session = await h.startSession(name, { home: await h.freshHome(name), ...options });
  t.after(() => session.close());
  await session.go("#/", "Overview");
  return session;
}

// The names in the server table, top to bottom.
const rowNames = (session) =>
  session.script(
    "return [...document.querySelectorAll('[data-testid=server-row]')].map((row) => row.querySelector('td:nth-child(2) button').textContent);",
  );

const statusFilter = (session) =>
  session.script("return document.querySelector('select[aria-label=\"Health status\"]').value;");

// Waits until the table shows exactly `names`, in any order, and returns them in table order.
async function waitRows(session, names) {
  const wanted = [...names].sort().join(",");
  let shown = [];
  await waitFor(`the rows ${wanted}`, async () => {
    shown = await rowNames(session);
    return [...shown].sort().join(",") === wanted;
  }).catch((error) => {
    throw new Error(`${error.message}; the table shows ${shown.join(",")}`);
  });
  return shown;
}

async function summaryOf(session) {
  const reply = await h.callClient(session, "CvnClient.api.getOverviewSummary()");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

async function serversOf(session) {
  const reply = await h.callClient(session, "CvnClient.api.listServers()");
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

test("the overview's figures are the program's summary", async (t) => {
  const session = await demoSession(t, "figures");
  const summary = await summaryOf(session);
  // The seeded fleet: two companies, nine servers, one of them without SSH settings.
  assert.equal(summary.accounts, 2);
  assert.equal(summary.totalServers, 9);
  assert.equal(summary.configuredSsh, 8);
  const counts = summary.counts;
  assert.equal(
    Object.values(counts).reduce((sum, value) => sum + value, 0),
    9,
  );

  const text = await session.waitText("9 servers");
  assert.match(text, /2 companies · last check 12 hours ago/);
  assert.match(text, /8 with SSH \(1 not set up\)/);
  assert.doesNotMatch(text, /revoked hidden|removed from Dizoz/);

  const legend = await session.script(
    "return [...document.querySelectorAll('main button')].filter((node) => node.querySelector('strong'))" +
      ".map((node) => ({ text: node.textContent, disabled: node.disabled }));",
  );
  const labels = ["Healthy", "Warning", "Critical", "Unreachable", "Stale", "Unknown"];
  assert.deepEqual(
    legend,
    labels.map((label) => {
      const count = counts[label.toLowerCase()];
      return { text: `${label}${count}`, disabled: count === 0 };
    }),
  );

  // One segment per bucket with servers, as wide as its share.
  const segments = await session.script(
    "return [...document.querySelectorAll('[data-testid^=fleet-segment-]')].map((node) =>" +
      " [node.dataset.testid.slice('fleet-segment-'.length), parseFloat(node.style.width)]);",
  );
  const expected = labels.map((label) => label.toLowerCase()).filter((key) => counts[key] > 0);
  assert.deepEqual(
    segments.map(([key]) => key),
    expected,
  );
  for (const [key, width] of segments) assert.ok(Math.abs(width - (counts[key] / 9) * 100) < 0.01, `${key}: ${width}`);

  const cards = await session.script(
    "return [...document.querySelectorAll('main button')].filter((node) => /View →|None/.test(node.textContent))" +
      ".map((node) => ({ text: node.textContent, disabled: node.disabled }));",
  );
  assert.deepEqual(
    cards.map(({ disabled }) => disabled),
    [counts.critical === 0, counts.unreachable === 0, counts.warning === 0],
  );
  assert.match(cards[0].text, new RegExp(`^Critical${counts.critical}View →`));
  assert.match(cards[1].text, /^Unreachable0 None/);
  assert.match(cards[2].text, new RegExp(`^Warning${counts.warning}View →`));

  // The check mark and "None" of an empty card stand apart.
  const gaps = await session.script(
    "return [...document.querySelectorAll('main button span')].filter((node) => node.textContent.trim() === 'None').map((node) => {" +
      " const icon = node.querySelector('svg').getBoundingClientRect();" +
      " const range = document.createRange(); range.selectNodeContents(node.lastChild);" +
      " return range.getBoundingClientRect().left - icon.right; });",
  );
  assert.equal(gaps.length, cards.filter(({ disabled }) => disabled).length);
  for (const gap of gaps) assert.ok(gap >= 2, `the check mark touches "None" (${gap} px)`);

  // The whole fleet in the compact table below, and no callout while SSH is set up somewhere.
  assert.equal(
    (
      await waitRows(
        session,
        (await serversOf(session)).map((server) => server.name),
      )
    ).length,
    9,
  );
  assert.match(await session.bodyText(), /9 of 9 servers/);
  assert.doesNotMatch(await session.bodyText(), /No servers have SSH configured yet/);
  await session.screenshot("overview");
  await session.close();
});

test("the cards filter the table and a second click starts it over", async (t) => {
  const session = await demoSession(t, "filters");
  const servers = await serversOf(session);
  const named = (keep) => servers.filter(keep).map((server) => server.name);
  const critical = named((server) => server.health.status === "critical" && !server.health.neverChecked);
  assert.equal(critical.length, 3);
  await waitRows(
    session,
    servers.map((server) => server.name),
  );

  await session.clickWhere("main button", /^Critical\d+View →/);
  await waitRows(session, critical);
  assert.equal(await statusFilter(session), "critical");

  // A search typed into the filtered table narrows it further...
  await session.type('input[aria-label="Search servers"]', "acme");
  const acmeCritical = critical.filter((name) => name.startsWith("acme"));
  assert.ok(acmeCritical.length > 0 && acmeCritical.length < critical.length);
  await waitRows(session, acmeCritical);
  await session.screenshot("overview-critical-searched");

  // ...and the same card again gives a new table: the filter kept, the search gone.
  await session.clickWhere("main button", /^Critical\d+View →/);
  await waitRows(session, critical);
  assert.equal(
    await session.script("return document.querySelector('input[aria-label=\"Search servers\"]').value;"),
    "",
  );

  const cases = [
    { click: ["main button", "(1 not set up)"], filter: "not_configured", keep: (server) => !server.ssh },
    {
      click: ["main button", /^Warning\d+View →/],
      filter: "warning",
      keep: (server) => server.health.status === "warning",
    },
    { click: ["main button", /^Healthy\d+$/], filter: "healthy", keep: (server) => server.health.status === "healthy" },
    { click: ["main button", "Fleet"], filter: "all", keep: () => true },
  ];
  for (const { click, filter, keep } of cases) {
    await session.clickWhere(...click);
    await waitRows(session, named(keep));
    assert.equal(await statusFilter(session), filter);
  }
  assert.deepEqual(await rowNames(session).then((names) => names.length), 9);
  await session.close();
});

test("at the narrowest window the legend keeps its dots; the focus ring stands out in the dark", async (t) => {
  const session = await demoSession(t, "narrow");
  await session.waitText("9 of 9 servers");
  await h.must("POST", `${session.base}/window/rect`, { width: 1024, height: 700 });
  const dots = await waitFor("the legend at 1024 px", async () => {
    const found = await session.script(
      "if (window.innerWidth > 1024) return null;" +
        "return [...document.querySelectorAll('main button')].filter((node) => node.querySelector('strong'))" +
        ".map((node) => { const dot = node.querySelector('span[aria-hidden]').getBoundingClientRect();" +
        " const label = node.querySelector('span:not([aria-hidden])'); return [node.textContent, dot.width, dot.height, label.scrollWidth <= label.clientWidth]; });",
    );
    return found?.length ? found : null;
  });
  for (const [label, width, height, whole] of dots)
    assert.deepEqual([width, height, whole], [8, 8, true], `the dot and label of ${label}`);
  await session.screenshot("overview-1024");

  const saved = await h.callClient(
    session,
    "CvnClient.api.getSettings().then(({ settings }) => CvnClient.api.saveSettings({ ...settings, theme: 'dark' }))",
  );
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await session.reload();
  await waitFor("the dark page", () => session.script("return document.documentElement.classList.contains('dark');"));
  await session.waitText("9 of 9 servers");
  await session.script("document.activeElement?.blur(); return null;");
  // By keyboard to the Fleet button, whose ring lies on the card.
  const ring = await waitFor("the ring on Fleet", async () => {
    await session.keys(Key.Tab);
    return session.script(
      "const node = document.activeElement; if (!node?.textContent.startsWith('Fleet')) return null;" +
        "const style = getComputedStyle(node); return { style: style.outlineStyle, width: style.outlineWidth, color: style.outlineColor };",
    );
  });
  assert.deepEqual(ring, { style: "solid", width: "2px", color: "rgb(77, 163, 255)" });
  await session.screenshot("overview-focus-dark");
  await h.must("POST", `${session.base}/window/rect`, { width: 1360, height: 860 });
  await session.close();
});

test("the keyboard reaches the sidebar, the cards and the filters in order", async (t) => {
  const session = await demoSession(t, "keyboard");
  await session.waitText("9 of 9 servers");
  await session.script("document.activeElement?.blur(); return null;");
  const seen = [];
  for (let step = 0; step < 40; step += 1) {
    await session.keys(Key.Tab);
    const focused = await session.focused();
    seen.push(focused.label || focused.text || focused.tag);
    if (focused.label === "Health status") break;
  }
  const order = (names) => names.map((name) => seen.findIndex((entry) => entry.startsWith(name)));
  const sidebar = order(["Overview", "All Servers", "Health History", "Companies", "SSH Profiles", "Settings"]);
  const page = order([
    "Sync All Dizoz",
    "Check All",
    "Fleet",
    "Healthy",
    "Critical3View",
    "Warning2View",
    "Search servers",
    "Company",
    "Health status",
  ]);
  const positions = [...sidebar, ...page];
  assert.ok(
    positions.every((position, index) => position >= 0 && (index === 0 || position > positions[index - 1])),
    `Tab order: ${seen.join(" | ")}`,
  );
  // A disabled card is passed over.
  assert.ok(!seen.some((entry) => entry.startsWith("Unreachable0 None")), seen.join(" | "));

  // Back to the warning card by keyboard, Enter applies its filter.
  await session.script(
    "[...document.querySelectorAll('main button')].find((node) => /^Warning\\d+View →/.test(node.textContent)).focus(); return null;",
  );
  await session.keys(Key.Enter);
  const servers = await serversOf(session);
  await waitRows(
    session,
    servers.filter((server) => server.health.status === "warning").map((server) => server.name),
  );
  assert.equal(await statusFilter(session), "warning");

  // Enter on a sidebar entry opens its page.
  await session.script(
    "[...document.querySelectorAll('nav a')].find((node) => node.textContent.trim() === 'Companies').focus(); return null;",
  );
  await session.keys(Key.Enter);
  await waitFor("the companies page", () =>
    session.script("return document.querySelector('main h1')?.textContent === 'Companies';"),
  );
  await session.close();
});

test("the welcome steps in order: companies, import, matching, connection tests, health, skip", async (t) => {
  const session = await demoSession(t, "welcome");
  const servers = await serversOf(session);
  const configured = servers.filter((server) => server.ssh);
  assert.equal(configured.length, 8);
  await session.go("#/welcome");
  let text = await session.waitText("Welcome to Corvane");
  // The welcome page stands alone: no sidebar.
  assert.equal(await session.script("return document.querySelector('nav') === null;"), true);
  assert.match(text, /Real, read-only SSH health for every Dizoz server you manage — checked only when you ask\./);
  assert.match(text, /Tokens go straight into your keyring and are only ever used for read-only API calls\./);
  assert.match(text, /Connected: (Acme Corp, Globex Ltd|Globex Ltd, Acme Corp)/);
  assert.doesNotMatch(text, /Keychain|macOS|this Mac/);
  await session.screenshot("welcome-step-1");

  await session.clickNamed("Next");
  text = await session.waitText("Import servers");
  assert.match(text, /9 servers imported across 2 companies\./);
  assert.equal(
    await session.script("return document.querySelector('[aria-current=step]').textContent;"),
    "Step 2Import servers",
  );
  await session.screenshot("welcome-step-2");

  await session.clickNamed("Next");
  text = await session.waitText("Match servers to your SSH profiles");
  assert.match(text, /Same user and key everywhere\?/);
  await session.screenshot("welcome-step-3");

  await session.clickNamed("Next");
  text = await session.waitText("Test SSH connections");
  const listed = await session.script(
    "return [...document.querySelectorAll('main li span:first-child')].map((node) => node.textContent);",
  );
  assert.deepEqual(
    configured.map((server) => server.name).filter((name) => listed.includes(name)),
    configured.map((server) => server.name),
  );
  assert.ok(!servers.some((server) => !server.ssh && listed.includes(server.name)), listed.join(","));
  await session.screenshot("welcome-step-4");
  await session.clickNamed("Test 8 connections");
  text = await session.waitText("7 of 8 connections succeeded");
  // The one that failed answered, so no error toast names a server.
  assert.ok(!servers.some((server) => text.includes(`${server.name}: `)), text);
  await session.screenshot("welcome-step-4-tested");

  // Any step can be chosen directly; the earlier ones are marked done.
  await session.clickWhere("ol button", "Check health");
  text = await session.waitText("Run your first health check");
  const chips = await session.script(
    "return [...document.querySelectorAll('[data-testid=welcome-check-servers] > span')].length;",
  );
  assert.equal(chips, 8);
  await session.screenshot("welcome-step-5");

  await session.clickNamed("Skip setup");
  await waitFor("the overview", () =>
    session.script("return location.hash === '#/' && document.querySelector('main h1')?.textContent === 'Overview';"),
  );
  const settings = await h.callClient(session, "CvnClient.api.getSettings()");
  assert.equal(settings.ok, true, JSON.stringify(settings));
  assert.equal(settings.value.settings.onboardingCompleted, true);
  await session.close();
});

test("with no company the overview sends a new user to welcome until set-up is skipped", async (t) => {
  const home = await h.freshHome("first-run");
  const first = await h.startSession("first-run", { home, demo: false });
  t.after(() => first.close());
  await waitFor("the welcome page", () => first.script("return location.hash === '#/welcome';"));
  const text = await first.waitText("Welcome to Corvane");
  assert.doesNotMatch(text, /Connected:/);
  // Nothing to import yet: step 2 cannot go on.
  await first.clickWhere("ol button", "Import servers");
  await first.waitText("0 servers imported across 0 companies.");
  assert.equal(
    await first.script(
      "return [...document.querySelectorAll('main button')].find((node) => node.textContent === 'Next').disabled;",
    ),
    true,
  );
  await first.clickNamed("Skip setup");
  const overview = await first.waitText("No servers yet");
  assert.match(overview, /Connect a Dizoz account to import its servers\. Each company uses its own API token\./);
  assert.equal(await first.script("return location.hash;"), "#/");
  await first.screenshot("overview-empty");
  await first.close();

  // The choice is stored: the next start stays on the overview.
  const again = await h.startSession("first-run-again", { home, demo: false });
  t.after(() => again.close());
  await again.go("#/", "Overview");
  await again.waitText("No servers yet");
  assert.equal(await again.script("return location.hash;"), "#/");
  await again.clickNamed("Add a company");
  await waitFor("the add dialog", () =>
    again.script("return document.querySelector('[role=dialog] h2')?.textContent === 'Add company';"),
  );
  assert.equal(await again.script("return location.hash;"), "#/companies?add=1");
  await again.close();
});
