/// <reference types="node" />
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { describe, expect, it } from "vitest";

import { resetWithoutPseudoElements } from "./resetWithoutPseudoElements";

// The installed Tailwind's reset, so an update that words it otherwise shows here.
const preflight = readFileSync(createRequire(import.meta.url).resolve("tailwindcss/preflight.css"), "utf8");

const selectorsOf = (css: string) =>
  [...css.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([^{}]*)\{[^{}]*box-sizing:\s*border-box/g)].map((match) =>
    match[1].split(",").map((selector) => selector.trim()),
  );

describe("resetWithoutPseudoElements", () => {
  it("leaves ::before and ::after out of the reset in Tailwind's own preflight", () => {
    const { css, resets } = resetWithoutPseudoElements(preflight);
    expect(resets).toBe(1);
    expect(selectorsOf(preflight)[0]).toEqual(["*", "::after", "::before", "::backdrop", "::file-selector-button"]);
    expect(selectorsOf(css)[0]).toEqual(["*", "::backdrop", "::file-selector-button"]);
    // Everything but that selector list stays as it was.
    expect(css.replace("*,::backdrop,::file-selector-button{", "")).toBe(
      preflight.replace(/\*,\s*::after,\s*::before,\s*::backdrop,\s*::file-selector-button\s*\{/, ""),
    );
  });

  it("changes the built form's reset and keeps the variables' fallback for engines without @property", () => {
    const fallback =
      "@supports (((-webkit-hyphens:none)) and (not (margin-trim:block))){*,:before,:after,::backdrop{--tw-shadow:0 0 #0000;--tw-border-style:solid}}";
    const built =
      `/*! tailwindcss */@layer properties{${fallback}}` +
      "@layer base{*,:after,:before,::backdrop{box-sizing:border-box;border:0 solid;margin:0;padding:0}" +
      "::file-selector-button{box-sizing:border-box;border:0 solid;margin:0;padding:0}}" +
      "@layer utilities{.flex{display:flex}}";
    const { css, resets } = resetWithoutPseudoElements(built);
    expect(resets).toBe(1);
    expect(css).toBe(
      `/*! tailwindcss */@layer properties{${fallback}}` +
        "@layer base{*,::backdrop{box-sizing:border-box;border:0 solid;margin:0;padding:0}" +
        "::file-selector-button{box-sizing:border-box;border:0 solid;margin:0;padding:0}}" +
        "@layer utilities{.flex{display:flex}}",
    );
  });

  it.each([
    ['.badge::before{content:"";display:block}'],
    [".tip:after{border-width:1px;--tw-content:''}"],
    ["@media (hover:hover){.hover\\:x:hover::after{content:var(--tw-content)}}"],
  ])("stops on a rule that styles a pseudo-element: %s", (rule) => {
    const css = `*,::after,::before{box-sizing:border-box}${rule}`;
    expect(() => resetWithoutPseudoElements(css)).toThrow(/::before or ::after/);
  });

  it("counts no reset where none names the pseudo-elements", () => {
    const css = "*{box-sizing:border-box}.x{color:red}";
    expect(resetWithoutPseudoElements(css)).toEqual({ css, resets: 0 });
  });
});
