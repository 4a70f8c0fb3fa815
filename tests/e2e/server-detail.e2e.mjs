// The server detail page in demo mode, in the real window: its tabs, a failed check, a service
// expectation and the live view. Each scenario starts from fresh demo data.
//   node server-detail.e2e.mjs BINARY FRONTEND_DIR
import assert from "node:assert/strict";
import { test } from "node:test";

import { e2eHarness, Key, waitFor } from "./harness.mjs";

const h = e2eHarness();

async function freshSession(t, name) {
  const session = await h.startSession(name, { home: await h.freshHome(name) });
  t.after(() => session.close());
  return session;
}

// Opens a server from the servers table with a real click; answers its id.
async function openServer(session, name) {
  await session.go("#/servers", "All Servers");
  await session.clickNamed(name);
  await waitFor(`the page of ${name}`, () =>
    session.script("return document.querySelector('main h1')?.textContent === arguments[0];", [name]),
  );
  const hash = await session.script("return location.hash;");
  const id = /^#\/servers\/([^?]+)/.exec(hash)?.[1];
  assert.ok(id, hash);
  return id;
}

const selectedTab = (session) =>
  session.script(
    "const tab = document.querySelector('[role=tab][aria-selected=true]');" +
      "return { tab: tab?.textContent ?? null, " +
      // The tab widget keeps an empty, hidden element for each closed panel.
      " panels: [...document.querySelectorAll('[role=tabpanel]')].filter((panel) => panel.childElementCount > 0).length," +
      " hash: location.hash, entries: history.length };",
  );

async function chooseTab(session, label, shows) {
  await session.clickNamed(label, { role: "tab" });
  await session.waitText(shows);
  const now = await selectedTab(session);
  assert.equal(now.tab, label);
  assert.equal(now.panels, 1, "one panel is mounted");
  return now;
}

test("acme-web-2's tabs show its readings, history and Dizoz data without adding history entries", async (t) => {
  const session = await freshSession(t, "tabs");
  const id = await openServer(session, "acme-web-2");

  const health = await session.waitText("Why this server is");
  // The CPU gauge with the default thresholds; acme-web-2 runs hot on two cores.
  assert.match(health, /warn 80%/);
  assert.match(health, /crit 95%/);
  assert.match(health, /Load \d\.\d\d \/ \d\.\d\d \/ \d\.\d\d · 2 cores/);
  assert.match(health, /Why this server is (warning|critical)\. Thresholds are editable in Settings\./);
  const rules = await session.script(
    "return [...document.querySelectorAll('main li')].map((item) => item.innerText.replace(/\\s+/g, ' ').trim());",
  );
  assert.ok(
    rules.some((rule) => /^(warning|critical) .*CPU/i.test(rule)),
    `no CPU rule in the evaluation: ${JSON.stringify(rules)}`,
  );
  assert.match(health, /Hostname\s+acme-web-2/);
  assert.match(health, /Filesystems/);
  const first = await selectedTab(session);
  assert.equal(first.tab, "Health");
  await session.screenshot("server-detail-health");

  const history = await chooseTab(session, "History", "Successful samples");
  const charts = await waitFor("the three charts", async () => {
    const labels = await session.script(
      "return [...document.querySelectorAll('main [role=img][aria-label]')].map((node) => node.getAttribute('aria-label'));",
    );
    return labels.length === 3 ? labels : null;
  });
  for (const [index, title] of ["CPU", "Memory", "Root disk"].entries()) {
    assert.match(charts[index], new RegExp(`^${title} history: 10 snapshots, latest \\d+(\\.\\d)?%$`));
  }
  const historyText = await session.bodyText();
  assert.match(
    historyText,
    /1-second snapshots at check time, not sustained load · dashed: warning 80% \/ critical 95%/,
  );
  assert.match(historyText, /10 manual snapshots · dashed: warning 85% \/ critical 95%/);
  assert.match(historyText, /10 readings \(manual checks only\)/);
  assert.match(historyText, /No failed attempts recorded\./);
  assert.match(history.hash, /\?tab=history$/);
  await session.screenshot("server-detail-history");

  const dizoz = await chooseTab(session, "Dizoz", "Dizoz metadata");
  const dizozText = await session.bodyText();
  assert.match(dizozText, /Dizoz metadata\s*Ready/);
  assert.match(dizozText, /PHP\s+PHP 8\.3/);
  assert.match(dizozText, /Dizoz server ID\s+102/);
  assert.match(
    dizozText,
    /Dizoz’s “ready” state reflects provisioning only\. It is never used as proof of live health\./,
  );
  assert.match(dizoz.hash, /\?tab=dizoz$/);
  await session.screenshot("server-detail-dizoz");

  const live = await chooseTab(session, "Live", "Live view is off");
  assert.match(live.hash, /\?tab=live$/);
  await session.screenshot("server-detail-live-off");

  const back = await chooseTab(session, "Health", "Why this server is");
  // Tabs replace the address: the navigation history is as long as before the first tab change.
  assert.equal(back.entries, first.entries);
  assert.deepEqual([history.entries, dizoz.entries, live.entries], [first.entries, first.entries, first.entries]);

  await t.test("a tab named in the address opens directly; an unknown one shows no panel", async () => {
    await session.go(`#/servers/${id}?tab=history`, "acme-web-2");
    await session.waitText("Successful samples");
    assert.equal((await selectedTab(session)).tab, "History");

    await session.go(`#/servers/${id}?tab=bogus`, "acme-web-2");
    await waitFor("no panel", async () => (await selectedTab(session)).panels === 0);
    const bogus = await selectedTab(session);
    assert.equal(bogus.tab, null);
    const text = await session.bodyText();
    assert.doesNotMatch(text, /Successful samples|Why this server is|Live view is off|Dizoz metadata/);
    await session.screenshot("server-detail-bogus-tab");

    // So also when the page is opened afresh with it.
    await session.go("#/servers", "All Servers");
    await session.go(`#/servers/${id}?tab=bogus`, "acme-web-2");
    assert.deepEqual(await selectedTab(session).then(({ tab, panels }) => ({ tab, panels })), { tab: null, panels: 0 });

    // By keyboard: a Tab from the header's last button lands on the first tab without choosing it;
    // Enter chooses it.
    await session.script(
      "[...document.querySelectorAll('main header button')].find((node) => node.textContent.trim() === 'Check now').focus(); return null;",
    );
    await session.keys(Key.Tab);
    assert.equal((await session.focused()).text, "Health");
    const passed = await selectedTab(session);
    assert.deepEqual([passed.tab, passed.panels], [null, 0]);
    assert.match(passed.hash, /\?tab=bogus$/);
    await session.keys(Key.Enter);
    await session.waitText("Why this server is");
    assert.equal((await selectedTab(session)).tab, "Health");
  });
});

test("after Check All, acme-legacy shows its failed check on the Health and History tabs", async (t) => {
  const session = await freshSession(t, "check-all");
  const id = await openServer(session, "acme-legacy");
  await session.waitText("No successful health reading yet");
  assert.doesNotMatch(await session.bodyText(), /Last check failed/);

  await session.go("#/", "Overview");
  await session.clickNamed("Check All");
  await session.go(`#/servers/${id}`, "acme-legacy");
  // The page follows the run's end without a reload.
  const failed = await session.waitText("Last check failed");
  assert.match(failed, /Last check failed .+: Timed out/);
  assert.match(failed, /ssh: connect to host 203\.0\.113\.15 port 22: Connection timed out/);
  // It never had a good reading, so nothing claims the metrics below are from one.
  assert.doesNotMatch(failed, /Metrics below are from the last successful check/);
  assert.match(failed, /No successful health reading yet\s+Click “Check now” to collect live metrics over SSH\./);
  await session.screenshot("server-detail-failed-check");
  // The header's badge reads Unreachable beside a crossed-out signal, not a lone dot.
  const badge = await waitFor("the Unreachable badge", () =>
    session.script(
      "const badge = [...document.querySelectorAll('main header span')].find((node) => node.textContent.trim() === 'Unreachable');" +
        "return badge ? [...badge.querySelector('svg').classList] : null;",
    ),
  );
  assert.ok(badge.includes("lucide-wifi-off"), badge.join(" "));

  // From the chosen tab, Tab reaches the panel, which shows the window's focus ring.
  await session.script("document.querySelector('[role=tab][aria-selected=true]').focus(); return null;");
  await session.keys(Key.Tab);
  const panel = await session.script(
    "const node = document.activeElement; const style = getComputedStyle(node);" +
      "return { role: node.getAttribute('role'), outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };",
  );
  assert.equal(panel.role, "tabpanel");
  assert.notEqual(panel.outline, "none", JSON.stringify(panel));
  assert.ok(panel.width > 0, JSON.stringify(panel));
  await session.screenshot("server-detail-panel-focused");
  // The same in the dark palette, as the theme applies it.
  await session.script(
    "document.documentElement.classList.add('dark'); document.documentElement.dataset.theme = 'dark'; return null;",
  );
  await session.screenshot("server-detail-panel-focused-dark");
  await session.script(
    "document.documentElement.classList.remove('dark'); document.documentElement.dataset.theme = 'light'; return null;",
  );

  await chooseTab(session, "History", "Failed attempts");
  const history = await session.bodyText();
  assert.match(history, /Recorded separately; they never overwrite successful readings\./);
  assert.match(
    history,
    /Timed out\s+.+\s+The connection timed out\..*connect to host 203\.0\.113\.15 port 22: Connection timed out/,
  );
  assert.doesNotMatch(history, /No failed attempts recorded\./);
  assert.match(history, /No successful readings yet/);
  assert.match(history, /0 readings \(manual checks only\)/);
  await session.screenshot("server-detail-failed-history");
});

test("a service expectation chosen on the Health tab is stored, and Default removes it", async (t) => {
  const session = await freshSession(t, "expectation");
  const id = await openServer(session, "acme-web-2");
  const select = 'select[aria-label="Expectation for php-fpm"]';
  const shown = () =>
    session.script(
      "const select = document.querySelector(arguments[0]);" +
        "return select && { value: select.value, auto: select.querySelector('option[value=auto]').textContent };",
      [select],
    );
  const stored = async () => {
    const reply = await h.callClient(session, "CvnClient.api.getServer(arguments[0])", [id]);
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.value.expectations;
  };
  await session.waitText("Required services must run (else Critical).");
  // A web server with PHP needs php-fpm by default.
  assert.deepEqual(await waitFor("the php-fpm row", shown), { value: "auto", auto: "Default (required)" });
  assert.deepEqual(await stored(), []);

  await session.click(`${select} option[value="ignored"]`);
  await session.waitText("Expectation saved");
  await session.waitText("Applies from the next health check.");
  assert.deepEqual(await stored(), [{ serviceKey: "php-fpm", expectation: "ignored" }]);
  await session.screenshot("server-detail-expectation-saved");

  // A fresh page reads the stored choice back.
  await session.reload();
  await waitFor("the stored choice", async () => {
    const now = await shown().catch(() => null);
    return now?.value === "ignored" && now.auto === "Optional (auto)";
  });

  await session.click(`${select} option[value="auto"]`);
  await waitFor("the default again", async () => {
    const now = await shown();
    return now.value === "auto" && now.auto === "Default (required)";
  });
  assert.deepEqual(await stored(), []);
});

test("the live view starts, counts down, shows readings, stops, and ends with the tab", async (t) => {
  const session = await freshSession(t, "live");
  const id = await openServer(session, "acme-web-2");
  await session.go(`#/servers/${id}?tab=live`, "acme-web-2");
  await session.waitText("Live view is off");
  // Every live event the page hears, to see what the core did with the session.
  await session.asyncScript(
    "const done = arguments[arguments.length - 1]; window.__liveEvents = [];" +
      "window.__CORVANE__.listen('live-event', (event) => window.__liveEvents.push(event.payload)).then(() => done(null));",
  );
  const countdown = async () => {
    const text = await session.bodyText();
    const found = /stops in (\d+):(\d\d)/.exec(text);
    return found ? Number(found[1]) * 60 + Number(found[2]) : null;
  };

  await session.clickNamed("Start live view");
  const live = await session.waitText(/Live\nsimulated \(demo\)/);
  assert.match(live, /Updates every 2 s over one read-only SSH session · stops in \d+:\d\d/);
  const firstLeft = await waitFor("the countdown", countdown);
  assert.ok(firstLeft <= 600 && firstLeft > 500, `counts down from 10:00, shows ${firstLeft}`);
  await waitFor("the countdown to move", async () => (await countdown()) < firstLeft);

  const tiles = await session.waitText(/\d+ logical CPUs/);
  for (const tile of [
    /CPU\n\d+(\.\d)?%\n(iowait \d+(\.\d)?%|\d+ cores)/,
    /Memory\n\d+(\.\d)?%\n.+ of .+/,
    /Load \(1 min\)\n\d+\.\d\d\n\d+\.\d\d× cores/,
    /Network\n↓ .+\/s\n↑ .+\/s/,
    /Disk\nR .+\/s\nW .+\/s/,
  ]) {
    assert.match(tiles, tile);
  }
  assert.match(tiles, /Top processes/);
  await waitFor(
    "the four charts",
    async () =>
      (await session.script(
        "return document.querySelectorAll('main [aria-label$=\"over the last few minutes\"]').length;",
      )) === 4,
  );
  // What the axes print: every percent tick, and each rate on one line.
  const axes = await waitFor("the charts' axes", async () => {
    const found = await session.script(
      "return [...document.querySelectorAll('main [aria-label$=\"over the last few minutes\"]')].map((chart) =>" +
        " [...chart.querySelectorAll('.recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value')].map((tick) =>" +
        " [...tick.querySelectorAll('tspan')].map((line) => line.textContent)));",
    );
    return found.every((ticks) => ticks.length > 0) ? found : null;
  });
  assert.deepEqual(axes.slice(0, 2), [
    [["0%"], ["50%"], ["100%"]],
    [["0%"], ["50%"], ["100%"]],
  ]);
  for (const ticks of axes.slice(2)) {
    assert.ok(ticks.length >= 2, JSON.stringify(axes));
    for (const lines of ticks) assert.match(lines.join("|"), /^\d+(\.\d)? (B|KiB|MiB|GiB)\/s$/);
  }
  await session.screenshot("server-detail-live");
  await session.script(
    "[...document.querySelectorAll('main h3')].find((title) => title.textContent === 'Per core').scrollIntoView(); return null;",
  );
  await session.screenshot("server-detail-live-cores-processes");
  // Back to the top: the page's sticky header would take a click meant for a button under it.
  await session.script("document.querySelector('main h1').scrollIntoView({ block: 'center' }); return null;");

  await session.clickNamed("Stop");
  const stopped = await session.waitText("Live view stopped");
  // The last readings stay until the next start.
  assert.match(stopped, /Load \(1 min\)/);
  assert.doesNotMatch(stopped, /stops in|simulated \(demo\)/);
  const firstSession = (await session.script("return window.__liveEvents;")).find(
    (event) => event.kind === "sample",
  )?.sessionId;
  assert.ok(firstSession);
  await waitFor("the core to end the stopped session", () =>
    session.script(
      "return window.__liveEvents.some((e) => e.sessionId === arguments[0] && e.kind === 'status' && e.state === 'ended');",
      [firstSession],
    ),
  );

  await session.clickNamed("Start again");
  await session.waitText(/Live\nsimulated \(demo\)/);
  const secondSession = await waitFor("a sample of the second session", () =>
    session.script(
      "return window.__liveEvents.find((e) => e.kind === 'sample' && e.sessionId !== arguments[0])?.sessionId ?? null;",
      [firstSession],
    ),
  );

  // Leaving the tab ends the session in the core; coming back starts from nothing.
  await chooseTab(session, "Health", "Why this server is");
  const ended = await waitFor("the core to end the session left behind", () =>
    session.script(
      "return window.__liveEvents.find((e) => e.sessionId === arguments[0] && e.kind === 'status' && e.state === 'ended') ?? null;",
      [secondSession],
    ),
  );
  assert.equal(ended.message, "Stopped.");
  await chooseTab(session, "Live", "Live view is off");
  const back = await session.bodyText();
  assert.doesNotMatch(back, /Load \(1 min\)|Per core/);
  assert.match(
    back,
    /Streams CPU, memory, network, disk and top processes while this tab is open\. Nothing runs in the background\./,
  );
});
