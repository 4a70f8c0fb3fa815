import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";

// The interface's folders, top first: a file imports from its own folder and those below it only.
const layers = ["frame", "pages", "components", "lib"];
const root = path.dirname(new URL(import.meta.url).pathname);

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return sources(full);
    return /\.tsx?$/.test(entry.name) ? [full] : [];
  });
}

const layerOf = (file: string) => layers.indexOf(path.relative(root, file).split(path.sep)[0]);

describe("interface layers", () => {
  it("run one way: frame, pages, components, lib", () => {
    const upward: string[] = [];
    for (const file of layers.flatMap((layer) => sources(path.join(root, layer)))) {
      const imports = [...readFileSync(file, "utf8").matchAll(/^\s*(?:import|export)\b[^;]*?from\s+"(\.[^"]+)"/gms)];
      for (const [, specifier] of imports) {
        const target = layerOf(path.resolve(path.dirname(file), specifier));
        if (target !== -1 && target < layerOf(file)) upward.push(`${path.relative(root, file)} -> ${specifier}`);
      }
    }
    expect(upward).toEqual([]);
  });
});
