import { describe, expect, it } from "vitest";

import { confineControls, isolate, splitAtValues } from "./bidi";

const RLO = "\u202E";
const FSI = "\u2068";
const PDI = "\u2069";

describe("isolate", () => {
  it.each([
    ["plain text stays as it is", "acme-web-1", "acme-web-1"],
    ["an override is wrapped", `web${RLO}1`, `${FSI}web${RLO}1${PDI}`],
    ["right-to-left letters are wrapped", "שרת-1", `${FSI}שרת-1${PDI}`],
    ["a stray isolate end cannot close the wrapping early", `a${PDI}${RLO}b`, `${FSI}a${RLO}b${PDI}`],
    ["an isolate opened and closed inside is kept", `a${FSI}b${PDI}c`, `${FSI}a${FSI}b${PDI}c${PDI}`],
  ])("%s", (_name, text, expected) => expect(isolate(text)).toBe(expected));
});

describe("confineControls", () => {
  it.each([
    [
      "no control: unchanged, letters too",
      "Disk /var/שלום 95.0% ≥ critical 90%",
      "Disk /var/שלום 95.0% ≥ critical 90%",
    ],
    [
      "the word with the override is isolated, the words after it are not",
      `Disk /${RLO}09 95.0% ≥ critical`,
      `Disk ${FSI}/${RLO}09${PDI} 95.0% ≥ critical`,
    ],
    ["each such word on its own", `a${RLO}b c d${RLO}e`, `${FSI}a${RLO}b${PDI} c ${FSI}d${RLO}e${PDI}`],
  ])("%s", (_name, text, expected) => expect(confineControls(text)).toBe(expected));
});

describe("splitAtValues", () => {
  const pieces = (text: string, values: string[]) =>
    splitAtValues(text, values)
      .map((piece) => (piece.outside ? `[${piece.text}]` : piece.text))
      .join("");
  it.each([
    ["a mount point inside a rule", "Disk /data 95.0% ≥ critical 90%", ["/data"], "Disk [/data] 95.0% ≥ critical 90%"],
    ["the longer value wins", "Disk /var/log 91.0%", ["/var", "/var/log"], "Disk [/var/log] 91.0%"],
    [
      "every occurrence",
      "Required service php is not running (php stopped)",
      ["php"],
      "Required service [php] is not running ([php] stopped)",
    ],
    ["no value named", "CPU 42.0% (1s snapshot)", ["/data", ""], "CPU 42.0% (1s snapshot)"],
    ["a value at both ends", "/x and /x", ["/x"], "[/x] and [/x]"],
  ])("%s", (_name, text, values, expected) => expect(pieces(text, values)).toBe(expected));
});
