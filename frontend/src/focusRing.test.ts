import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

// The palettes as the stylesheet sets them: the light one on :root, the dark one over it.
const css = readFileSync(new URL("./index.css", import.meta.url), "utf8");

function block(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf("}", start));
  return Object.fromEntries(
    [...body.matchAll(/--(cvn-[\w-]+):\s*(#[0-9a-f]{3,6})\s*;/gi)].map(([, name, value]) => [name, value]),
  );
}

const light = block(":root");
const dark = { ...light, ...block(":root.dark") };

function luminance(hex: string): number {
  const full = hex.length === 4 ? [...hex.slice(1)].map((digit) => digit + digit).join("") : hex.slice(1);
  const [r, g, b] = [0, 2, 4].map((at) => {
    const channel = parseInt(full.slice(at, at + 2), 16) / 255;
    return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const contrast = (a: string, b: string) => {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
};

const backgrounds = ["cvn-bg", "cvn-surface", "cvn-surface-2", "cvn-surface-3", "cvn-sidebar"];

describe("focus ring", () => {
  it.each([
    ["light", light],
    ["dark", dark],
  ])("stands out 3:1 from every background of the %s theme", (_theme, palette) => {
    expect(palette["cvn-focus"]).toMatch(/^#/);
    for (const background of backgrounds) {
      expect({ background, ratio: contrast(palette["cvn-focus"], palette[background]) >= 3 }).toEqual({
        background,
        ratio: true,
      });
    }
  });

  it("is the outline of every focused control", () => {
    expect(css).toMatch(/:focus-visible\s*\{\s*outline:\s*2px solid var\(--cvn-focus\);/);
  });
});
