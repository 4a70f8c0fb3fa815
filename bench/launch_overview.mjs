// The launch of the real window in demo mode with a fresh home, beside WebKit's MiniBrowser
// launching a small static page, in alternating rounds under one X server: from the exec until the
// frame that shows the overview's loaded summary line (the page's "overview-summary" mark, taken
// when the frame after it begins) against the same for the static page's text. Also the part before
// the page's time origin (process and web process start) and the part after it (the page itself).
//   scripts/test-session node bench/launch_overview.mjs BINARY FRONTEND_DIR [MINIBROWSER]
// CVN_BENCH_ROUNDS sets the rounds (default 6); CVN_BENCH_AGAINST names other builds (separated by
// ":") measured in the same rounds, so a build and its change are compared under the same load. A
// build without the mark is timed by an observer installed as soon as its session is up; a round
// where the line was shown before that counts as missed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { createServer } from "node:http";
import { loadavg } from "node:os";
import path from "node:path";
import { test } from "node:test";

import { e2eHarness } from "../tests/e2e/harness.mjs";

const h = e2eHarness();
const miniBrowser = path.resolve(process.argv[4] ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser");
const rounds = Number(process.env.CVN_BENCH_ROUNDS || 6);
const against = (process.env.CVN_BENCH_AGAINST ?? "")
  .split(":")
  .filter(Boolean)
  .map((program) => path.resolve(program));
const goalRatio = 1.0;

// Both pages take their time the same way: once the frame holding the text has been drawn, the
// next one begins.
const staticPage = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Overview</title></head>
<body><h1>Overview</h1><p>2 companies · last check 12 hours ago</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => {
  navigator.sendBeacon("/shown", JSON.stringify({ origin: performance.timeOrigin, shownMs: performance.now() }));
}));
</script></body></html>`;

// A loopback server for the static page; `next()` gives the next report of a shown page.
async function staticPageServer() {
  const reports = [];
  let waiting = null;
  const server = createServer((request, response) => {
    if (request.method === "POST" && request.url === "/shown") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        response.end();
        reports.push(JSON.parse(body));
        waiting?.();
      });
      return;
    }
    if (request.url !== "/") {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(staticPage);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    next: () =>
      reports.length > 0
        ? Promise.resolve(reports.shift())
        : new Promise((resolve) => {
            waiting = () => {
              waiting = null;
              resolve(reports.shift());
            };
          }),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// As the program decides it (src/shell/frame_transport.cpp).
function hasRenderNode() {
  try {
    return readdirSync("/dev/dri").some((name) => name.startsWith("renderD"));
  } catch {
    return false;
  }
}

function homeEnv(home) {
  return {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
  };
}

async function launchMiniBrowser(page, name, env) {
  const home = await h.freshHome(name);
  const execAt = Date.now();
  const child = spawn(miniBrowser, [page.url], {
    stdio: "ignore",
    env: { ...process.env, ...env, ...homeEnv(home), DISPLAY: h.display },
  });
  const ended = new Promise((resolve) => child.on("exit", resolve));
  try {
    const report = await Promise.race([
      page.next(),
      ended.then((code) => {
        throw new Error(`MiniBrowser ended with ${code} before it showed the page`);
      }),
    ]);
    return { originMs: report.origin - execAt, shownMs: report.origin + report.shownMs - execAt };
  } finally {
    child.kill("SIGTERM");
    await ended;
  }
}

// Resolves with the page's mark, or the time an observer saw the summary line drawn, or a miss.
const shownScript = `
  const done = arguments[arguments.length - 1];
  const mark = () => performance.getEntriesByName("overview-summary")[0];
  const shown = () => document.querySelector("main header p")?.textContent.includes("last check") ?? false;
  const frames = (count, then) => (count === 0 ? then() : requestAnimationFrame(() => frames(count - 1, then)));
  const report = (observedMs) => {
    const marked = mark();
    if (marked) done({ how: "mark", origin: performance.timeOrigin, shownMs: marked.startTime });
    else if (observedMs !== null) done({ how: "observer", origin: performance.timeOrigin, shownMs: observedMs });
    else done({ how: "missed" });
  };
  // A page that marks does so within the frames after the line is shown.
  if (shown()) {
    frames(4, () => report(null));
  } else {
    const observer = new MutationObserver(() => {
      if (!shown()) return;
      observer.disconnect();
      frames(2, () => {
        const observedMs = performance.now();
        frames(2, () => report(observedMs));
      });
    });
    observer.observe(document, { subtree: true, childList: true, characterData: true });
  }`;

async function launchProgram(program, name) {
  const home = await h.freshHome(name);
  const execAt = Date.now();
  const session = await h.startSession(name, { home, program });
  try {
    const result = await session.asyncScript(shownScript);
    await session.waitText(/companies · last check/);
    if (result.how === "missed") return null;
    return { originMs: result.origin - execAt, shownMs: result.origin + result.shownMs - execAt, how: result.how };
  } finally {
    await session.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function report(runs, peers) {
  const fmt = (ms) => `${ms.toFixed(0).padStart(6)} ms`;
  const all = (values) => values.map((v) => v.toFixed(0)).join(" ");
  const figures = [
    ["exec until the text is drawn", (run) => run.shownMs],
    ["exec until the page's time origin", (run) => run.originMs],
    ["time origin until the text is drawn", (run) => run.shownMs - run.originMs],
  ];
  for (const [what, value] of figures) {
    const peerValues = peers[0].samples.map(value);
    console.log(`# ${what}`);
    for (const { title, samples } of peers) {
      const values = samples.map(value);
      console.log(`  ${title.padEnd(44)} median ${fmt(median(values))}   all ${all(values)}`);
    }
    for (const { title, samples, missed } of runs) {
      const values = samples.map(value);
      const ratio = median(values) / median(peerValues);
      const goal =
        value === figures[0][1]
          ? `   ratio ${ratio.toFixed(2)} (goal <= ${goalRatio.toFixed(1)})`
          : `   ratio ${ratio.toFixed(2)}`;
      const misses = missed > 0 ? `   (${missed} rounds missed)` : "";
      console.log(`  ${title.padEnd(44)} median ${fmt(median(values))}   all ${all(values)}${goal}${misses}`);
    }
  }
}

test("launch to the overview beside MiniBrowser", async () => {
  const page = await staticPageServer();
  const builds = [{ title: h.binary, program: h.binary, name: "program", samples: [], missed: 0 }];
  for (const [index, program] of against.entries()) {
    builds.push({ title: program, program, name: `against${index}`, samples: [], missed: 0 });
  }
  // The peer as it starts by itself, which the goal is measured against; and the same peer with
  // the frame transport the program picks on a machine without a GPU render node, to show the page's
  // own share apart from that choice.
  const peers = [{ title: "MiniBrowser, small static page", name: "minibrowser", env: {}, samples: [] }];
  if (!hasRenderNode()) {
    peers.push({
      title: "  same, frames in shared memory",
      name: "minibrowser-shm",
      env: { WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
      samples: [],
    });
  }
  const loadBefore = loadavg();
  try {
    for (let round = 0; round < rounds; round += 1) {
      const entrants = [...peers, ...builds];
      for (const entrant of round % 2 === 0 ? entrants : [...entrants].reverse()) {
        if (entrant.env) {
          entrant.samples.push(await launchMiniBrowser(page, `${entrant.name}-${round}`, entrant.env));
          continue;
        }
        const result = await launchProgram(entrant.program, `${entrant.name}-${round}`);
        if (result) entrant.samples.push(result);
        else entrant.missed += 1;
      }
    }
  } finally {
    await page.close();
  }
  const loadAfter = loadavg();
  console.log(
    `# ${rounds} alternating rounds; load average before ${loadBefore.map((v) => v.toFixed(2)).join(" ")}, ` +
      `after ${loadAfter.map((v) => v.toFixed(2)).join(" ")}`,
  );
  for (const build of builds) assert.ok(build.samples.length > 0, `no round of ${build.title} was timed`);
  report(builds, peers);
});
