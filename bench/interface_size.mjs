// Sizes of the interface build as the window loads it, from Vite's manifest: the scripts the
// start of #/ loads, what the server detail route adds, and all CSS, beside reference sizes.
//   node bench/interface_size.mjs [FRONTEND_DIR]
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const frontendDir = path.resolve(process.argv[2] ?? path.join(import.meta.dirname, "../frontend"));
const reference = { start: 699_218, detail: 400_497, css: 42_612 };

const vite = await import(pathToFileURL(path.join(frontendDir, "node_modules/vite/dist/node/index.js")));
const outDir = await mkdtemp(path.join(tmpdir(), "cvn-interface-size-"));
try {
  await vite.build({ root: frontendDir, logLevel: "silent", build: { outDir, emptyOutDir: true, manifest: true } });
  const manifest = JSON.parse(await readFile(path.join(outDir, ".vite/manifest.json"), "utf8"));
  const bytes = async (file) => (await stat(path.join(outDir, file))).size;

  // A chunk with every chunk it imports statically, as the browser fetches them.
  const closure = (key, into = new Set()) => {
    if (into.has(key)) return into;
    into.add(key);
    for (const next of manifest[key].imports ?? []) closure(next, into);
    return into;
  };
  const keyOf = (source) => {
    const key = Object.keys(manifest).find((entry) => entry.endsWith(source));
    if (!key) throw new Error(`no chunk for ${source} in the manifest`);
    return key;
  };
  const sum = async (keys) =>
    (await Promise.all([...keys].map((key) => bytes(manifest[key].file)))).reduce((a, b) => a + b, 0);

  const start = closure("index.html");
  // The overview is the start page: part of the entry's script, or a chunk of its own.
  const overview = Object.keys(manifest).find((entry) => entry.endsWith("src/pages/OverviewPage.tsx"));
  if (overview) closure(overview, start);
  const detail = new Set([...closure(keyOf("src/pages/ServerDetailPage.tsx"))].filter((key) => !start.has(key)));
  const cssFiles = new Set(Object.values(manifest).flatMap((entry) => entry.css ?? []));
  const css = (await Promise.all([...cssFiles].map(bytes))).reduce((a, b) => a + b, 0);

  const rows = [
    ["scripts at the start of #/", await sum(start), reference.start],
    ["added by #/servers/:id", await sum(detail), reference.detail],
    ["all CSS", css, reference.css],
  ];
  for (const [what, measured, ref] of rows) {
    console.log(
      `${what.padEnd(28)} ${String(measured).padStart(9)} B   reference ${String(ref).padStart(9)} B   ratio ${(measured / ref).toFixed(3)}`,
    );
  }
} finally {
  await rm(outDir, { recursive: true, force: true });
}
