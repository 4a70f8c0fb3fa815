// The window while many replies wait fifteen seconds each: connection tests to a port that takes the
// connection and never says a word, beside a page that keeps asking for data, moving between its
// pages and reloading. The replies land on the page that asked, on a later page or on none.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { test } from "node:test";

import { e2eHarness, run, waitFor } from "./harness.mjs";

const h = e2eHarness();

const slowTests = 16;
const serverIds = Array.from({ length: slowTests }, (_, i) => `srv-silent-${i + 1}`);

// Takes every connection and keeps it open without a byte, so each ssh waits out its time limit.
async function startSilentListener(port) {
  const listener = { accepted: 0, open: new Set(), server: null };
  listener.server = createServer((socket) => {
    listener.accepted += 1;
    listener.open.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => listener.open.delete(socket));
    // Read, so that the client's close is seen.
    socket.resume();
  });
  await new Promise((resolve) => listener.server.listen(port, "127.0.0.1", resolve));
  return listener;
}

async function seedSilentFleet(home, port) {
  const setup = await h.startSession("silent-setup", { demo: false, home });
  await waitFor("the start", async () => (await setup.log()).includes("Corvane started"));
  await setup.close();
  const stamp = "2025-01-01T00:00:00Z";
  const rows = serverIds.map(
    (id, i) =>
      "INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, ssh_port, is_ready, first_synced_at, last_synced_at) " +
      `VALUES ('${id}', 'acct-silent', ${500 + i}, 'silent-${i + 1}', '127.0.0.1', ${port}, 1, '${stamp}', '${stamp}');` +
      "INSERT INTO server_ssh_config (server_id, mode, host, port, username, identity_file, use_agent, created_at, updated_at) " +
      `VALUES ('${id}', 'manual', '127.0.0.1', ${port}, 'e2e', NULL, 0, '${stamp}', '${stamp}');`,
  );
  await run("sqlite3", [
    setup.database,
    "INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) " +
      `VALUES ('acct-silent', 'Silent Co', 'e2e-secret-ref', '${stamp}', '${stamp}');` +
      rows.join("") +
      "INSERT INTO app_settings (key, value_json, updated_at) " +
      `VALUES ('app_settings', '{"sshConnectTimeoutSecs":15,"sshCommandTimeoutSecs":60}', '${stamp}');`,
  ]);
}

// The page asks for data several times a second, the way its views poll, until told to stop or
// replaced. Kept as source, for the page to start it itself.
const askingSource =
  "window.__asking = setInterval(() => { for (const command of ['get_settings', 'list_servers', 'get_overview_summary'])" +
  " window.__CORVANE__.invoke(command, {}).catch(() => {}); }, 200);";

const keepAsking = (session) => session.script(`${askingSource} return null;`);
const stopAsking = (session) => session.script("clearInterval(window.__asking); return null;");

// Sends the slow tests from the page without waiting for them; their answers are kept in the page.
// With `askOnFirstAnswer` the page, quiet until then, starts asking the moment the first one lands,
// while the others are still being settled.
const fireSlowTests = (session, askOnFirstAnswer) =>
  session.script(
    "window.__slowAnswers = [];" +
      "const keep = (answer) => { window.__slowAnswers.push(answer);" +
      ` if (arguments[1] && window.__slowAnswers.length === 1) { ${askingSource} } };` +
      "for (const serverId of arguments[0]) window.__CORVANE__.invoke('test_ssh_connection', { serverId }).then(" +
      " (value) => keep({ ok: true, value }), (error) => keep({ ok: false, error }));" +
      "return null;",
    [serverIds, askOnFirstAnswer],
  );

const routes = ["#/servers", "#/history", "#/settings", "#/"];

test("the window lives through rounds of slow connection tests while the page asks, moves and reloads", async (t) => {
  const home = await h.freshHome("slow-replies");
  const listener = await startSilentListener(await h.claimPort());
  t.after(() => {
    for (const socket of listener.open) socket.destroy();
    listener.server.close();
  });
  await seedSilentFleet(home, listener.server.address().port);

  const session = await h.startSession("slow-replies", { demo: false, home });
  t.after(() => session.close());
  const alive = async () => {
    const status = await session.status();
    assert.equal(status, "", `the program ended with ${status}: ${await session.log()}`);
  };

  // Each round sends the tests, then meets their replies differently: on the page that asked while
  // it polls and moves; on a page that was quiet for the whole wait and asks as they land; on a
  // reloaded page, which never asked.
  const rounds = [
    { name: "asked and moved throughout", ask: true, move: true },
    { name: "quiet, then asking as they land", askOnFirstAnswer: true },
    { name: "reloaded while they wait", reload: true, ask: true },
    { name: "quiet, then asking as they land, again", askOnFirstAnswer: true },
    { name: "reloaded twice and moved", reload: true, ask: true, move: true },
  ];
  for (const [index, round] of rounds.entries()) {
    await t.test(`round ${index + 1}: ${round.name}`, async () => {
      await stopAsking(session);
      const acceptedBefore = listener.accepted;
      await fireSlowTests(session, Boolean(round.askOnFirstAnswer));
      await waitFor("every slow test's connection", () => listener.accepted - acceptedBefore >= slowTests);
      if (round.reload) await session.reload();
      if (round.ask) await keepAsking(session);
      let moves = 0;
      // Every connection is closed once its ssh gave up; the replies go out just after.
      await waitFor("the slow tests to end", async () => {
        await alive();
        if (round.move) {
          // Only the address changes here: the page draws what it can while its data waits.
          moves += 1;
          await session.go(routes[moves % routes.length]);
          if (round.reload && moves === 2) {
            await session.reload();
            await keepAsking(session);
          }
        }
        return listener.open.size === 0;
      });
      if (!round.reload) {
        // The page that asked gets every answer, a failed connection each.
        const answers = await waitFor("the slow answers", () =>
          session.script("return window.__slowAnswers.length === arguments[0] ? window.__slowAnswers : null;", [
            slowTests,
          ]),
        );
        for (const answer of answers) {
          assert.equal(answer.ok, true, JSON.stringify(answer));
          assert.equal(answer.value.ok, false, JSON.stringify(answer));
        }
      }
      // The page's commands are still answered after the last reply settled.
      const settings = await h.callBridge(session, "get_settings", {});
      assert.equal(settings.ok, true, JSON.stringify(settings));
      assert.equal(settings.value.settings.sshConnectTimeoutSecs, 15);
      await alive();
    });
  }
});
