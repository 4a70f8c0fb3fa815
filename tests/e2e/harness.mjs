// What every end-to-end test file shares: an X server and WebKitWebDriver of its own, sessions of
// the real program (each with its own data folders when asked), the interface's command client
// bundled for running in the page, and small WebDriver helpers for clicks, keys and texts.
// A test file calls `e2eHarness()` once at its top; the hooks it registers start and end it all.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmod, mkdir, mkdtemp, readdir, readFile, readlink, rm, writeFile } from "node:fs/promises";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createTcpServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { pathToFileURL } from "node:url";
import { promisify } from "node:util";

import { saveScreenshot, screenshotFolder } from "./screenshots.mjs";

export const run = promisify(execFile);

// The limit only ends a test that would otherwise hang; a loaded machine may be slow, never this slow.
export const hangLimitMs = 120000;

// The double-click time of the programs under test (GTK's own default is 400 ms).
const doubleClickMs = 10000;

// The poll interval of waitFor only; nothing else waits a fixed time.
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `check` until it gives a truthy value, which it returns.
export async function waitFor(what, check, timeoutMs = hangLimitMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createTcpServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether a listener could take `port` on 127.0.0.1 now.
function canListen(port) {
  return new Promise((resolve) => {
    const server = createTcpServer();
    server.on("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
}

// Ports for listeners that others must find: below the kernel's ephemeral range, so no outgoing
// connection or port-0 listener of the busy machine can take one between our choice and its bind.
// A claim file per port keeps the test files running side by side apart.
const claimFolder = path.join(tmpdir(), "cvn-e2e-ports");

async function claimPort(claims) {
  await mkdir(claimFolder, { recursive: true });
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const claim = path.join(claimFolder, String(port));
    const claimed = await writeFile(claim, String(process.pid), { flag: "wx" }).then(
      () => true,
      () => false,
    );
    if (!claimed) continue;
    claims.push(claim);
    if (await canListen(port)) return port;
  }
}

// Whether process `pid` listens on 127.0.0.1:`port`.
async function listensOn(pid, port) {
  const table = await readFile("/proc/net/tcp", "utf8").catch(() => "");
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const inodes = new Set(
    table
      .split("\n")
      .slice(1)
      .map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields[1] === local && fields[3] === "0A")
      .map((fields) => `socket:[${fields[9]}]`),
  );
  if (inodes.size === 0) return false;
  const fds = await readdir(`/proc/${pid}/fd`).catch(() => []);
  for (const fd of fds) {
    if (inodes.has(await readlink(`/proc/${pid}/fd/${fd}`).catch(() => ""))) return true;
  }
  return false;
}

// The program's data folder under a home folder made by `startSession`.
export function dataFolder(home) {
  return path.join(home, ".local/share/com.brenlow.corvane");
}

// WebDriver's key codes for `session.keys`.
export const Key = {
  Tab: "\uE004",
  Enter: "\uE007",
  Escape: "\uE00C",
  Space: "\uE00D",
  ArrowDown: "\uE015",
  ArrowUp: "\uE013",
  Shift: "\uE008",
  Backspace: "\uE003",
  End: "\uE010",
};

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

// Page script: whether `node` can take a real click now. WebDriver checks only that nothing covers
// the target before the press; a toast that slides in or a dialog that is still moving can take the
// release instead, and the click goes to neither. So a click waits until no toast is still arriving,
// nothing over the target is moving and no toast stands over its middle. Anything else over it, a
// target outside the view (WebDriver scrolls to it) or one without a box of its own (an option of a
// closed select) is left to WebDriver's own check.
const clickableSource = `
const clickable = (node) => {
  if (document.querySelector("[data-sonner-toast][data-mounted=false]")) return false;
  const box = node.getBoundingClientRect();
  const overlaps = (other) => {
    const r = other.getBoundingClientRect();
    return r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top;
  };
  const colourOnly = /color|shadow|fill|stroke/;
  const moving = document.getAnimations().some((animation) =>
    animation.playState === "running" && animation.effect?.target instanceof Element &&
    animation.effect.getComputedTiming().endTime !== Infinity &&
    !colourOnly.test(animation.transitionProperty ?? "") && overlaps(animation.effect.target));
  if (moving) return false;
  if (node.tagName === "OPTION" || box.width === 0 || box.height === 0) return true;
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return true;
  const hit = document.elementFromPoint(x, y);
  return !hit || node.contains(hit) || !hit.closest("[data-sonner-toaster]");
};
`;

// A self-signed certificate for 127.0.0.1 in `dir`, as files: what an HTTPS stand-in serves.
export async function loopbackCertificate(dir) {
  const cert = path.join(dir, "cert.pem");
  const key = path.join(dir, "key.pem");
  const subject = ["-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"];
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"];
  await run("openssl", ["req", "-x509", ...curve, "-nodes", "-days", "2", ...subject, "-keyout", key, "-out", cert]);
  return { cert, key };
}

export function e2eHarness() {
  const [binary, frontendDir] = process.argv.slice(2).map((arg) => path.resolve(arg));
  assert.ok(binary && frontendDir, "usage: node FILE.e2e.mjs BINARY FRONTEND_DIR");
  const started = [];
  const portClaims = [];
  const programs = [];
  // Kills the programs still running; one whose wrapper has recorded its end is left alone, so no
  // reused pid is hit.
  const endPrograms = async () => {
    for (const { pid, status } of programs) {
      if (await status()) continue;
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended just now
      }
      await waitFor("the end of an earlier program", status);
    }
  };
  const h = { binary, frontendDir, screenshots: screenshotFolder(binary), work: null, display: null, driverUrl: null };
  let clientScript;
  let homes = 0;
  let quietFeed = null;

  // Outside demo mode the interface asks the update feed three seconds after start. A session asks
  // this one on 127.0.0.1 instead of the built-in feed, unless its test names a feed of its own; it
  // never offers anything newer, so the key is never read.
  const startQuietFeed = async () => {
    const dir = path.join(h.work, "quiet-feed");
    await mkdir(dir, { recursive: true });
    const { cert, key } = await loopbackCertificate(dir);
    const feed = { requests: 0, server: null, env: null };
    feed.server = createHttpsServer({ cert: await readFile(cert), key: await readFile(key) }, (request, response) => {
      if (request.url !== "/releases/update.json") {
        response.statusCode = 404;
        response.end();
        return;
      }
      feed.requests += 1;
      const origin = `https://127.0.0.1:${feed.server.address().port}`;
      response.setHeader("content-type", "application/json");
      response.end(
        JSON.stringify({
          version: "0.0.0",
          notes: "Nothing newer.",
          date: "2026-01-01T00:00:00Z",
          packages: { "linux-x86_64": { url: `${origin}/none`, signature: "none" } },
        }),
      );
    });
    await new Promise((resolve) => feed.server.listen(0, "127.0.0.1", resolve));
    feed.env = {
      CVN_UPDATE_ENDPOINT: `https://127.0.0.1:${feed.server.address().port}/releases/update.json`,
      CVN_UPDATE_PUBKEY: "unused",
      CVN_UPDATE_CA_FILE: cert,
    };
    return feed;
  };
  // How often sessions have asked the harness's feed so far.
  h.quietFeedRequests = () => quietFeed?.requests ?? 0;

  // A port on 127.0.0.1 for a listener of the test's own (see claimPort), held until the file ends.
  h.claimPort = () => claimPort(portClaims);

  h.startProcess = (command, args, options = {}) => {
    const child = spawn(command, args, { stdio: ["ignore", "ignore", "inherit"], ...options });
    started.push(child);
    return child;
  };

  // Xvfb picks a free display number itself and writes it to descriptor 3. Without -noreset it
  // resets whenever its last client leaves, and a program connecting just then is turned away.
  const startXvfb = () => {
    const args = ["-displayfd", "3", "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"];
    const xvfb = h.startProcess("Xvfb", args, {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    return new Promise((resolve, reject) => {
      let text = "";
      xvfb.stdio[3].on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(`:${text.trim()}`);
      });
      xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    });
  };

  h.webdriver = async (method, route, body) => {
    const response = await fetch(`${h.driverUrl}${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    return { status: response.status, value: reply.value };
  };

  h.must = async (method, route, body) => {
    const reply = await h.webdriver(method, route, body);
    assert.equal(reply.status, 200, `${method} ${route}: ${JSON.stringify(reply.value)}`);
    return reply.value;
  };

  // A home folder of its own, so a session starts from fresh data.
  h.freshHome = async (name) => {
    homes += 1;
    const home = path.join(h.work, `home-${homes}-${name}`);
    await mkdir(home, { recursive: true });
    return home;
  };

  // One run of the program under a WebDriver session, in demo mode unless told otherwise. A small
  // wrapper records its output, its process id and its exit status, which the driver does not report.
  // `home` gives the run its own data folders (see `freshHome`); without it the harness's shared one.
  // The harness starts the program itself on the inspector port the driver targets, and opens the
  // session once the program listens there; one program at a time, as the driver runs one session.
  h.startSession = async (name, { demo = true, env = {}, program = binary, home } = {}) => {
    const files = {
      log: path.join(h.work, `${name}.log`),
      pid: path.join(h.work, `${name}.pid`),
      status: path.join(h.work, `${name}.status`),
      wrapper: path.join(h.work, `${name}.sh`),
    };
    if (!demo && !env.CVN_UPDATE_ENDPOINT && !quietFeed) quietFeed = await startQuietFeed();
    const feedEnv = !demo && !env.CVN_UPDATE_ENDPOINT ? quietFeed.env : {};
    const homeEnv = home
      ? {
          HOME: home,
          XDG_DATA_HOME: path.join(home, ".local/share"),
          XDG_CACHE_HOME: path.join(home, ".cache"),
          XDG_CONFIG_HOME: path.join(home, ".config"),
        }
      : {};
    await writeFile(
      files.wrapper,
      `#!/bin/sh\n${demo ? "" : "unset CVN_DEMO\n"}` +
        Object.entries({ ...homeEnv, ...feedEnv, ...env })
          .map(([key, value]) => `export ${key}='${value}'\n`)
          .join("") +
        `"${program}" "$@" >>"${files.log}" 2>&1 &\nchild=$!\necho "$child" >"${files.pid}"\n` +
        `wait "$child"\necho "$?" >"${files.status}"\n`,
    );
    await chmod(files.wrapper, 0o755);
    // An earlier program left running would keep the inspector port: it ends first, as the driver
    // used to end a session's program when the session went.
    await endPrograms();
    spawn(files.wrapper, ["--automation"], {
      stdio: "ignore",
      env: { ...h.programEnv, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${h.inspectorPort}` },
    });
    const pid = Number(await waitFor("the program's pid", () => readFile(files.pid, "utf8").catch(() => "")));
    const status = () =>
      readFile(files.status, "utf8").then(
        (text) => text.trim(),
        () => "",
      );
    programs.push({ pid, status });
    await waitFor("the program's inspector", async () => {
      if (await status()) throw new Error(`the program ended before it listened: ${await readFile(files.log, "utf8")}`);
      return listensOn(pid, h.inspectorPort);
    });
    const capabilities = {
      capabilities: {
        alwaysMatch: {
          // A navigation the guard refuses never finishes loading: that wait is cut short. A script
          // waits for the program's answers, however long a loaded machine takes.
          timeouts: { pageLoad: 2000, script: hangLimitMs },
        },
      },
    };
    const created = await h.must("POST", "/session", capabilities);
    const base = `/session/${created.sessionId}`;
    // On a busy machine the start page can take longer than the page-load timeout, and a command
    // sent before it has loaded fails with that timeout.
    await waitFor("the start page", () =>
      h.webdriver("GET", `${base}/url`).then(
        (reply) => reply.status === 200,
        () => false,
      ),
    );
    const session = {
      base,
      pid,
      home: home ?? path.join(h.work, "home"),
      log: () => readFile(files.log, "utf8").catch(() => ""),
      status,
      script: (source, args = []) => h.must("POST", `${base}/execute/sync`, { script: source, args }),
      asyncScript: (source, args = []) => h.must("POST", `${base}/execute/async`, { script: source, args }),
    };
    session.dataFolder = dataFolder(session.home);
    // Demo mode keeps its fleet in a database of its own.
    session.database = path.join(session.dataFolder, demo ? "demo.sqlite" : "corvane.sqlite");
    session.bodyText = () => session.script("return document.body.innerText;");
    // Waits until the page shows `text` (a string or a RegExp) and returns the page's text.
    session.waitText = (text, timeoutMs) =>
      waitFor(
        `the text ${text}`,
        async () => {
          const shown = await session.bodyText().catch(() => "");
          const found = typeof text === "string" ? shown.includes(text) : text.test(shown);
          return found ? shown : null;
        },
        timeoutMs,
      );
    // Reloads the page and waits for the new document: until then, the old one still answers.
    session.reload = async () => {
      await session.script("window.__cvnBeforeReload = true; location.reload(); return null;");
      // A script sent while the page reloads may fail; the next one asks again.
      await waitFor("the reloaded page", () =>
        session.script("return !window.__cvnBeforeReload && document.readyState === 'complete';").catch(() => false),
      );
    };
    // Navigates inside the app by its hash route and waits for the page's own heading.
    session.go = async (hash, heading) => {
      await session.script("location.hash = arguments[0]; return null;", [hash]);
      if (heading)
        await waitFor(`the heading ${heading}`, () =>
          session.script("return document.querySelector('main h1')?.textContent === arguments[0];", [heading]),
        );
    };
    // A WebDriver element reference for the first match of a CSS selector, waited for.
    session.element = async (css, timeoutMs) => {
      const found = await waitFor(
        `the element ${css}`,
        async () => {
          const reply = await h.webdriver("POST", `${base}/element`, { using: "css selector", value: css });
          return reply.status === 200 ? reply.value[elementKey] : null;
        },
        timeoutMs,
      );
      return found;
    };
    // Marks the element that the page script `finder` (a function of the script's arguments) gives,
    // once it can take a click (see clickableSource), and returns its WebDriver reference.
    const markClickable = async (what, finder, args, timeoutMs) => {
      const marked = await waitFor(
        what,
        () =>
          session.script(
            `${clickableSource}\nconst found = (${finder})(...arguments);` +
              "if (!found || !clickable(found)) return false;" +
              // WebKit's driver does not scroll an option's closed select into view itself.
              "if (found.tagName === 'OPTION') found.closest('select')?.scrollIntoView({ block: 'nearest' });" +
              "document.querySelectorAll('[data-e2e-target]').forEach((node) => node.removeAttribute('data-e2e-target'));" +
              "found.setAttribute('data-e2e-target', '1'); return true;",
            args,
          ),
        timeoutMs,
      );
      assert.equal(marked, true);
      return session.element("[data-e2e-target]");
    };
    // A real WebDriver click on what `finder` gives, once it can take one. Something that passes over
    // the target between that check and the press (WebDriver refuses the click then) is waited out
    // again until the same deadline.
    const clickFound = async (what, finder, args, timeoutMs = hangLimitMs) => {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const id = await markClickable(what, finder, args, Math.max(0, deadline - Date.now()));
        const reply = await h.webdriver("POST", `${base}/element/${id}/click`, {});
        const covered = reply.status !== 200 && reply.value?.error === "element click intercepted";
        if (!covered || Date.now() > deadline) {
          assert.equal(reply.status, 200, `click on ${what}: ${JSON.stringify(reply.value)}`);
          return;
        }
        await sleep(100);
      }
    };
    // A real WebDriver click on the first enabled button (or link, or menu item) whose text or
    // accessible name is `name`, waited for.
    session.clickNamed = async (name, { role = "button", timeoutMs = hangLimitMs } = {}) => {
      const selector = role === "button" ? "button" : role === "link" ? "a" : `[role="${role}"]`;
      await clickFound(
        `the ${role} ${name}`,
        "(selector, name) => [...document.querySelectorAll(selector)].find((node) =>" +
          " !node.disabled && node.getAttribute('aria-disabled') !== 'true' &&" +
          " (node.textContent.trim() === name || node.getAttribute('aria-label') === name))",
        [selector, name],
        timeoutMs,
      );
    };
    // A CSS selector for the form field whose label (a <label for> or aria-label) is `label`, waited
    // for; for `type`, `clear` and `click`, whose ids React makes up.
    session.field = async (label, timeoutMs) => {
      await waitFor(
        `the field ${label}`,
        () =>
          session.script(
            "const byLabel = [...document.querySelectorAll('label')].find((node) => node.textContent.trim() === arguments[0]);" +
              "const found = (byLabel && byLabel.htmlFor && document.getElementById(byLabel.htmlFor)) ||" +
              " [...document.querySelectorAll('input, select, textarea, [role=switch]')].find((node) => node.getAttribute('aria-label') === arguments[0]);" +
              "if (!found) return false;" +
              "document.querySelectorAll('[data-e2e-field]').forEach((node) => node.removeAttribute('data-e2e-field'));" +
              "found.setAttribute('data-e2e-field', '1'); return true;",
            [label],
          ),
        timeoutMs,
      );
      return "[data-e2e-field]";
    };
    // A real WebDriver click on the first enabled match of `css` whose text contains `text` (a
    // string) or matches it (a RegExp), waited for: for buttons whose text runs over several parts.
    session.clickWhere = async (css, text, timeoutMs) => {
      const pattern = typeof text === "string" ? null : [text.source, text.flags];
      await clickFound(
        `the element ${css} with ${text}`,
        "(css, text, pattern) => {" +
          " const matches = (value) => pattern ? new RegExp(pattern[0], pattern[1]).test(value) : value.includes(text);" +
          " return [...document.querySelectorAll(css)].find((node) =>" +
          "  !node.disabled && node.getAttribute('aria-disabled') !== 'true' && matches(node.textContent)); }",
        [css, pattern ? null : text, pattern],
        timeoutMs,
      );
    };
    session.click = (css) => clickFound(`the element ${css}`, "(css) => document.querySelector(css)", [css]);
    // Real mouse input at the middle of the first match of `css`: `pointer(css)` only moves there
    // (a hover), `pointer(css, 2)` double-clicks, one gesture however slowly a loaded page takes
    // its presses (see doubleClickMs).
    session.pointer = async (css, clicks = 0) => {
      const id = await markClickable(`the element ${css}`, "(css) => document.querySelector(css)", [css]);
      const press = [
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ];
      const actions = [
        { type: "pointerMove", duration: 0, origin: { [elementKey]: id }, x: 0, y: 0 },
        ...Array.from({ length: clicks }, () => press).flat(),
      ];
      await h.must("POST", `${base}/actions`, {
        actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
      });
      await h.must("DELETE", `${base}/actions`);
    };
    // Picks the option whose text is `text` in the native select matched by `css`, with a real click.
    session.choose = async (css, text) => {
      const marked = await waitFor(`the option ${text} in ${css}`, () =>
        session.script(
          "const select = document.querySelector(arguments[0]);" +
            "const option = select && [...select.options].find((node) => node.textContent.trim() === arguments[1]);" +
            "if (!option) return false;" +
            "document.querySelectorAll('[data-e2e-option]').forEach((node) => node.removeAttribute('data-e2e-option'));" +
            "option.setAttribute('data-e2e-option', '1'); return true;",
          [css, text],
        ),
      );
      assert.equal(marked, true);
      const id = await session.element("[data-e2e-option]");
      await h.must("POST", `${base}/element/${id}/click`, {});
    };
    // Types into the element (clicking it first, as WebDriver does).
    session.type = async (css, text) => {
      const id = await session.element(css);
      await h.must("POST", `${base}/element/${id}/value`, { text });
    };
    session.clear = async (css) => {
      const id = await session.element(css);
      await h.must("POST", `${base}/element/${id}/clear`, {});
    };
    // Empties a text field with real key presses. WebDriver's own clear fires no input event, so a
    // page that follows its fields' input (React does) would not see it.
    session.erase = async (css) => {
      await session.click(css);
      const length = await session.script("return document.querySelector(arguments[0]).value.length;", [css]);
      await session.keys(Key.End, ...Array.from({ length }, () => Key.Backspace));
    };
    // Presses keys on whatever has the focus: `session.keys(Key.Tab, Key.Enter)`.
    session.keys = async (...keys) => {
      const actions = keys.flatMap((value) => [
        { type: "keyDown", value },
        { type: "keyUp", value },
      ]);
      await h.must("POST", `${base}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
    };
    // What has the focus: tag, text, accessible name.
    session.focused = () =>
      session.script(
        "const node = document.activeElement; if (!node) return null;" +
          "return { tag: node.tagName.toLowerCase(), text: node.textContent.trim(), label: node.getAttribute('aria-label')," +
          " name: node.getAttribute('name'), id: node.id, role: node.getAttribute('role') };",
      );
    session.screenshot = (name) => saveScreenshot(h.must, base, h.screenshots, name);
    // Closes the window and waits for the program to end; the driver lets the session go after that.
    session.close = async () => {
      await h.webdriver("DELETE", `${base}/window`).catch(() => {});
      await waitFor("the exit status", session.status);
      await h.webdriver("DELETE", base).catch(() => {});
    };
    return session;
  };

  // Runs `expression` in the page with the interface's own command client as `CvnClient`.
  h.callClient = (session, expression, args = []) =>
    session.asyncScript(
      `${clientScript}\nconst done = arguments[arguments.length - 1];\n` +
        `Promise.resolve().then(() => ${expression}).then(` +
        `(value) => done({ ok: true, value }),` +
        `(error) => done({ ok: false, name: error.name, kind: error.kind, message: error.message }));`,
      args,
    );

  h.callBridge = (session, command, args) =>
    session.asyncScript(
      `const done = arguments[arguments.length - 1];\n` +
        `window.__CORVANE__.invoke(arguments[0], arguments[1]).then(` +
        `(value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      [command, args],
    );

  // The interface's own command client and event listening, bundled for running inside the page.
  const bundleClient = async () => {
    const vite = await import(pathToFileURL(path.join(frontendDir, "node_modules/vite/dist/node/index.js")));
    const entry = path.join(h.work, "client-entry.ts");
    await writeFile(
      entry,
      ["api", "events"]
        .map((file) => `export * from ${JSON.stringify(path.join(frontendDir, `src/lib/${file}.ts`))};\n`)
        .join(""),
    );
    const output = await vite.build({
      root: frontendDir,
      configFile: false,
      logLevel: "silent",
      build: { write: false, minify: false, lib: { entry, formats: ["iife"], name: "CvnClient" } },
    });
    const result = Array.isArray(output) ? output[0] : output;
    return result.output[0].code;
  };

  before(async () => {
    h.work = await mkdtemp(path.join(tmpdir(), "cvn-e2e-"));
    h.display = await startXvfb();
    const port = await claimPort(portClaims);
    h.inspectorPort = await claimPort(portClaims);
    const home = path.join(h.work, "home");
    // The web view counts two presses as a double click by the time between them as its own UI
    // process handles them, so a loaded web process splits a double click sent in one action
    // sequence into two single clicks. The programs here get a double-click time that load cannot
    // outlast. So two clicks in a row on one spot within it are a double click too: harmless but on a
    // server row, whose double click opens the server.
    const gtkConfig = path.join(h.work, "xdg-config");
    await mkdir(path.join(gtkConfig, "gtk-3.0"), { recursive: true });
    await writeFile(
      path.join(gtkConfig, "gtk-3.0/settings.ini"),
      `[Settings]\ngtk-double-click-time=${doubleClickMs}\n`,
    );
    h.programEnv = {
      ...process.env,
      XDG_CONFIG_DIRS: [gtkConfig, process.env.XDG_CONFIG_DIRS || "/etc/xdg"].join(":"),
      DISPLAY: h.display,
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      CVN_DEMO: "1",
      NO_COLOR: "1",
    };
    h.startProcess("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${h.inspectorPort}`], {
      env: { ...process.env, DISPLAY: h.display },
    });
    h.driverUrl = `http://127.0.0.1:${port}`;
    await waitFor("WebKitWebDriver", () =>
      h.webdriver("GET", "/status").then(
        (r) => r.value?.ready,
        () => false,
      ),
    );
    clientScript = await bundleClient();
  });

  after(async () => {
    await endPrograms();
    quietFeed?.server.close();
    quietFeed?.server.closeAllConnections();
    for (const child of started.reverse()) child.kill("SIGKILL");
    await Promise.all(portClaims.map((claim) => rm(claim, { force: true })));
    // The web processes of a killed browser may still be writing their caches for a moment.
    if (!process.env.CVN_E2E_KEEP) await rm(h.work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    else console.log(`# kept ${h.work}`);
  });

  return h;
}
