// The servers page of the real window on the server list benchmark's fleet (2,000 servers with
// 100 samples each), driven through WebKitWebDriver: from navigating to #/servers until the table's
// first rows are drawn (they must fill the window) and until all 50 rows of its first page are in the
// page, then a re-sort by health, a search keystroke and a page change, each until
// the table has changed, beside the list_servers command's own time in the same run: the page's
// call through the command client, and the command inside the core as server_list_bench runs it
// (arguments, database step, JSON answer), once per page load between the page's calls.
//   scripts/test-session node bench/interface_fleet.mjs BINARY FRONTEND_DIR [SERVER_LIST_BENCH]
// The fleet is written by server_list_bench (default: bench/server_list_bench beside BINARY; the
// core's time of each program is taken with the one beside it);
// CVN_BENCH_DIR keeps it in that folder and reuses one already there. CVN_BENCH_ROUNDS sets the
// number of page loads measured per program run (default 5). The same build moves from run to run by
// more than most changes buy, so two builds are compared in one bench: CVN_BENCH_AGAINST names a
// second program, and CVN_BENCH_PASSES (default 1) program runs of each alternate, in the order
// ABBA ABBA..., so a machine whose load drifts weighs on both alike.
import assert from "node:assert/strict";
import { access, copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";

import { dataFolder, e2eHarness, run, waitFor } from "../tests/e2e/harness.mjs";

const h = e2eHarness();
const serverListBench = path.resolve(process.argv[4] ?? path.join(path.dirname(h.binary), "bench/server_list_bench"));
const rounds = Number(process.env.CVN_BENCH_ROUNDS || 5);
const passes = Number(process.env.CVN_BENCH_PASSES || 1);
const against = process.env.CVN_BENCH_AGAINST ? path.resolve(process.env.CVN_BENCH_AGAINST) : null;
const goals = { rowsRatio: 1.5, callRatio: 1.3, interactionMs: 100 };
const benchOf = (program) =>
  program === h.binary ? serverListBench : path.join(path.dirname(program), "bench/server_list_bench");

// The fleet file as the C++ benchmark builds it; a filter that runs only its quickest case.
async function fleetDatabase() {
  const kept = process.env.CVN_BENCH_DIR;
  const dir = kept ? path.resolve(kept) : await mkdtemp(path.join(tmpdir(), "cvn-interface-fleet-"));
  await mkdir(dir, { recursive: true });
  await run(serverListBench, ["--benchmark_filter=BM_AccountsList$", "--benchmark_min_time=0"], {
    env: { ...process.env, CVN_BENCH_DIR: dir },
    maxBuffer: 1 << 20,
  });
  const file = path.join(dir, "corvane.sqlite");
  await access(file);
  return { file, done: () => (kept ? Promise.resolve() : rm(dir, { recursive: true, force: true })) };
}

// The command's own time in the core on the fleet database in `dir`: the mean of a short run of
// iterations after a warm-up, so that it is read from a filled page cache, as in a running program.
async function coreCommandMs(program, dir) {
  const { stdout } = await run(
    benchOf(program),
    [
      "--benchmark_filter=BM_ListServersCommand$",
      "--benchmark_min_warmup_time=0.2",
      "--benchmark_min_time=0.3",
      "--benchmark_format=json",
    ],
    { env: { ...process.env, CVN_BENCH_DIR: dir }, maxBuffer: 1 << 20 },
  );
  const [result] = JSON.parse(stdout).benchmarks;
  assert.equal(result.time_unit, "ms");
  return result.real_time;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// From setting the route until the table's first rows are drawn, and until all 50 rows of its
// first page are in the page, with where the time goes: the list's last reply in the page (the
// bridge's message settled, before the page reads it), the first rows in the page (React's commit),
// their style and layout (asked for at once, which also tells whether they fill the window), the
// start of the frame that draws them and the end of its drawing (a message posted from the frame's
// callback runs once the frame is drawn). That callback is asked for every frame from the start, so
// it runs before any the page asks for once its rows are in, and a task the page queues from its
// own (the rest of the rows) runs after the message instead of inside the figure; work the page had
// queued before the frame still runs first.
const navigateScript = `
  const done = arguments[arguments.length - 1];
  const start = performance.now();
  const at = () => performance.now() - start;
  const marks = { reply: null, rows: null, laidOut: null, frame: null, drawn: null, all: null, filled: false };
  const channel = window.webkit.messageHandlers.corvane;
  const post = channel.postMessage;
  channel.postMessage = function (message) {
    const sent = post.call(this, message);
    if (message.cmd === "list_servers" || message.next !== undefined) {
      const settled = () => { marks.reply = at(); };
      sent.then(settled, settled);
    }
    return sent;
  };
  const end = () => {
    if (marks.drawn === null || marks.all === null) return;
    delete channel.postMessage;
    done(marks);
  };
  const frame = () => {
    if (marks.rows === null) {
      requestAnimationFrame(frame);
      return;
    }
    marks.frame = at();
    const after = new MessageChannel();
    after.port1.onmessage = () => {
      marks.drawn = at();
      end();
    };
    after.port2.postMessage(null);
  };
  requestAnimationFrame(frame);
  const observer = new MutationObserver(() => {
    const rows = document.querySelectorAll("main tbody tr");
    if (rows.length === 0) return;
    if (marks.rows === null) {
      marks.rows = at();
      marks.filled = rows.length >= 50 || rows[rows.length - 1].getBoundingClientRect().bottom >= innerHeight;
      marks.laidOut = at();
    }
    if (rows.length >= 50 && marks.all === null) {
      marks.all = at();
      observer.disconnect();
      end();
    }
  });
  observer.observe(document.body, { subtree: true, childList: true });
  location.hash = "#/servers";`;

// Arms a probe: the first event of the given type starts it, the first change of the table's
// rows after that ends it with the next frame.
const armScript = `
  const probe = (window.__probe = { start: null, changed: null, end: null });
  const body = document.querySelector("main tbody");
  document.addEventListener(arguments[0], () => { probe.start ??= performance.now(); }, { capture: true, once: true });
  const observer = new MutationObserver(() => {
    if (probe.start === null) return;
    observer.disconnect();
    probe.changed = performance.now();
    requestAnimationFrame(() => { probe.end = performance.now(); });
  });
  observer.observe(body, { subtree: true, childList: true, characterData: true });
  return null;`;

const rowsScript = `return document.querySelector("main tbody")?.textContent ?? "";`;

async function timed(session, eventType, action) {
  const before = await session.script(rowsScript);
  await session.script(armScript, [eventType]);
  await action();
  const probe = await waitFor("the table to change", () =>
    session.script("return window.__probe.end !== null ? window.__probe : null;"),
  );
  assert.notEqual(await session.script(rowsScript), before, "the rows did not change");
  return { ms: probe.end - probe.start, changedMs: probe.changed - probe.start };
}

// One run of the program: `rounds` page loads, each followed by the interactions.
async function measureRun(program, name, database, samples) {
  const home = await h.freshHome(name);
  await mkdir(dataFolder(home), { recursive: true, mode: 0o700 });
  await copyFile(database, path.join(dataFolder(home), "corvane.sqlite"));
  const session = await h.startSession(name, { demo: false, home, program });
  try {
    for (let round = 0; round < rounds; round += 1) {
      // A fresh page each round: nothing of the list is cached, and the settings page loads none of it.
      await session
        .script("window.__before = true; location.hash = '#/settings'; location.reload(); return null;")
        .catch(() => {});
      await waitFor("the settings page", () =>
        session
          .script("return !window.__before && document.querySelector('main h1')?.textContent === 'Settings';")
          .catch(() => false),
      );
      // The frame's own start-up commands hold the database while they run; the call is timed once
      // the last of them, the sidebar's overview, has drawn its count of servers needing attention.
      await waitFor("the sidebar's overview", () =>
        session
          .script("return !!document.querySelector('[aria-label$=\"servers need attention\"]');")
          .catch(() => false),
      );
      const command = await h.callClient(
        session,
        "(async () => { const start = performance.now(); const list = await CvnClient.api.listServers();" +
          " return { ms: performance.now() - start, servers: list.length }; })()",
      );
      assert.equal(command.ok, true, JSON.stringify(command));
      assert.equal(command.value.servers, 2000);
      samples.command.push(command.value.ms);
      // On the program's own copy of the fleet, whose pages the page's call has just read.
      samples.core.push(await coreCommandMs(program, dataFolder(home)));

      const marks = await session.asyncScript(navigateScript);
      assert.ok(marks.filled, "the first rows drawn do not fill the window");
      samples.rows.push(marks.drawn);
      samples.split.push(marks);
      await session.waitText(/\b2000 of 2000 servers\b/);

      // The list is sorted by health; the header turns it around, twice so each round starts alike.
      for (let turn = 0; turn < 2; turn += 1) {
        samples.sort.push(await timed(session, "click", () => session.clickNamed("Health")));
      }
      for (let turn = 0; turn < 2; turn += 1) {
        samples.page.push(await timed(session, "click", () => session.clickNamed("Next page")));
      }
      for (const key of ["7", "3"]) {
        samples.search.push(
          await timed(session, "keydown", () => session.type('input[aria-label="Search servers"]', key)),
        );
      }
    }
  } finally {
    await session.close();
  }
}

function report(title, samples) {
  const command = median(samples.command);
  const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;
  const all = (values) => values.map((v) => v.toFixed(0)).join(" ");
  console.log(`# ${title}: ${samples.rows.length} page loads, 2,000 servers with 100 samples each`);
  const core = median(samples.core);
  console.log(`${"list_servers in the core".padEnd(34)} median ${fmt(core)}   all ${all(samples.core)}`);
  console.log(
    `${"list_servers through the client".padEnd(34)} median ${fmt(command)}   all ${all(samples.command)}   ` +
      `ratio ${(command / core).toFixed(2)} (goal <= ${goals.callRatio})`,
  );
  const rows = median(samples.rows);
  const ratio = rows / command;
  console.log(
    `${"#/servers until first rows drawn".padEnd(34)} median ${fmt(rows)}   all ${all(samples.rows)}   ` +
      `ratio ${ratio.toFixed(2)} (goal <= ${goals.rowsRatio})`,
  );
  // Where the page load's time goes, each mark as a median over the loads.
  const part = (key) => median(samples.split.map((marks) => marks[key]));
  console.log(
    `${"  reply, rows, laid out".padEnd(34)} ${fmt(part("reply"))} ${fmt(part("rows"))} ${fmt(part("laidOut"))}   ` +
      `frame begins ${fmt(part("frame"))}   drawn ${fmt(part("drawn"))}   all 50 rows in ${fmt(part("all"))}`,
  );
  // The part until the rows changed in the page is the interface's own work; the rest waits for a frame.
  for (const [what, key] of [
    ["re-sort by health", "sort"],
    ["search keystroke", "search"],
    ["next page", "page"],
  ]) {
    const ms = median(samples[key].map((sample) => sample.ms));
    const changed = median(samples[key].map((sample) => sample.changedMs));
    console.log(
      `${what.padEnd(34)} median ${fmt(ms)}   all ${all(samples[key].map((sample) => sample.ms))}   ` +
        `rows changed after ${fmt(changed)}   ${ms < goals.interactionMs ? "under" : "OVER"} ${goals.interactionMs} ms`,
    );
  }
}

test("the servers page on a fleet of 2,000 servers", async () => {
  const fleet = await fleetDatabase();
  const builds = [{ title: h.binary, program: h.binary }];
  if (against) builds.push({ title: against, program: against });
  for (const build of builds)
    build.samples = { core: [], command: [], rows: [], split: [], sort: [], search: [], page: [] };
  try {
    for (let pass = 0; pass < passes; pass += 1) {
      const order = pass % 2 === 0 ? builds : [...builds].reverse();
      for (const [which, build] of order.entries()) {
        await measureRun(build.program, `fleet-${pass}-${which}`, fleet.file, build.samples);
      }
    }
  } finally {
    await fleet.done();
  }
  for (const build of builds) report(build.title, build.samples);
});
