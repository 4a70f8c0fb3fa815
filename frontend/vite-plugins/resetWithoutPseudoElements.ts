import type { Plugin } from "vite";

// Tailwind's reset (`*, ::after, ::before, ::backdrop { box-sizing: border-box; ... }`) names
// ::before and ::after for every element. WebKit then resolves both pseudo-elements' styles for
// each element it styles, only to find they have no content: on the servers table that is most of
// the style time. No rule of ours gives a pseudo-element content, so the reset keeps `*` and
// ::backdrop alone. Should a rule for ::before or ::after appear, the build stops, so that
// pseudo-element would not lose the reset unnoticed.

const pseudoElement = /::?(before|after)\b/;
const comments = /\/\*[\s\S]*?\*\//g;
// A rule without nested blocks: its prelude and its declarations.
const rule = /(?<=^|[{}])([^{}]*)\{([^{}]*)\}/g;

const declarations = (body: string) =>
  body
    .replace(comments, "")
    .split(";")
    .map((part) => part.trim())
    .filter(Boolean);

// The fallback that sets Tailwind's own variables where @property is missing names the
// pseudo-elements too; it gives them no look of their own.
const onlyTailwindVariables = (body: string) => declarations(body).every((part) => part.startsWith("--tw-"));

const isReset = (selectors: string[], body: string) =>
  selectors.includes("*") && declarations(body).some((part) => /^box-sizing\s*:\s*border-box$/.test(part));

// The CSS with the reset's pseudo-elements left out, and how many reset rules it changed.
export function resetWithoutPseudoElements(css: string): { css: string; resets: number } {
  let resets = 0;
  const result = css.replace(rule, (whole, prelude: string, body: string) => {
    const leading = /^(\s|\/\*[\s\S]*?\*\/)*/.exec(prelude)?.[0] ?? "";
    const selectorText = prelude.slice(leading.length);
    if (selectorText.trimStart().startsWith("@")) return whole;
    const selectors = selectorText
      .replace(comments, "")
      .split(",")
      .map((selector) => selector.trim());
    if (!selectors.some((selector) => pseudoElement.test(selector))) return whole;
    if (isReset(selectors, body)) {
      resets += 1;
      const kept = selectors.filter((selector) => !pseudoElement.test(selector));
      return `${leading}${kept.join(",")}{${body}}`;
    }
    if (onlyTailwindVariables(body)) return whole;
    throw new Error(
      `A rule styles ::before or ::after (${selectorText.trim()}): ` +
        "the reset has to name those pseudo-elements again (see resetWithoutPseudoElements).",
    );
  });
  return { css: result, resets };
}

// Applies it to the CSS of a production build as Tailwind hands it on, before it is bundled.
export function resetWithoutPseudoElementsPlugin(): Plugin {
  let resets = 0;
  return {
    name: "corvane:reset-without-pseudo-elements",
    apply: "build",
    // After Tailwind's own build step, which is a "pre" plugin listed before this one.
    enforce: "pre",
    buildStart() {
      resets = 0;
    },
    transform(code, id) {
      if (!/\.css(\?|$)/.test(id)) return null;
      const changed = resetWithoutPseudoElements(code);
      if (changed.resets === 0) return null;
      resets += changed.resets;
      return { code: changed.css, map: null };
    },
    // A Tailwind release that words its reset otherwise must not slip past unchanged.
    buildEnd(error) {
      if (!error && resets !== 1) {
        this.error(`Expected one reset rule naming ::before and ::after in the CSS, found ${resets}.`);
      }
    },
  };
}
