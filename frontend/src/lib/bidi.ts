// Text from servers, Dizoz and SSH configs may hold right-to-left letters or bidi controls. Set
// among the program's own words without isolation, an override such as U+202E reverses everything
// after it up to the end of the line ("Disk /x 90% critical" reads "Disk /lacitirc %09 x").

const rightToLeft = "\\u0590-\\u08FF\\uFB1D-\\uFDFF\\uFE70-\\uFEFE\\u{10800}-\\u{10FFF}\\u{1E800}-\\u{1EFFF}";
const needsIsolation = new RegExp(`[${rightToLeft}\\p{Bidi_Control}]`, "u");

const FSI = "\u2068";
const PDI = "\u2069";

// Drops isolate ends that close nothing opened inside the text: one would close the isolate this
// text is put in, and let what follows it run into the words around.
function withoutStrayIsolateEnds(text: string): string {
  let open = 0;
  let result = "";
  for (const char of text) {
    if (char === "\u2066" || char === "\u2067" || char === FSI) open += 1;
    if (char === PDI) {
      if (open === 0) continue;
      open -= 1;
    }
    result += char;
  }
  return result;
}

// For outside text put into a plain string (a toast, a dialog title, an accessible name): wrapped
// in first-strong isolate marks when its letters or controls could move the words around it, and
// left as it is otherwise.
export function isolate(text: string): string {
  if (!needsIsolation.test(text)) return text;
  return `${FSI}${withoutStrayIsolateEnds(text)}${PDI}`;
}

export type TextPiece = { text: string; outside: boolean };

// Splits a sentence the core wrote around outside values (a mount point, a unit name) into its own
// words and the values, so each value can be isolated where it stands. Longer values are looked for
// first, so "/var/log" is not taken for "/var".
export function splitAtValues(text: string, values: readonly string[]): TextPiece[] {
  const wanted = [...new Set(values.filter((value) => value.length > 0))].sort((a, b) => b.length - a.length);
  const pieces: TextPiece[] = [];
  let own = "";
  let at = 0;
  while (at < text.length) {
    const value = wanted.find((candidate) => text.startsWith(candidate, at));
    if (value === undefined) {
      own += text[at];
      at += 1;
      continue;
    }
    if (own) pieces.push({ text: own, outside: false });
    own = "";
    pieces.push({ text: value, outside: true });
    at += value.length;
  }
  if (own) pieces.push({ text: own, outside: false });
  return pieces;
}

const hasControl = /\p{Bidi_Control}/u;

// For a sentence that holds outside values the page cannot point out (a stored summary, an error
// text): every run of non-blank characters with a bidi control in it is isolated, so an override
// reaches no further than the word it stands in. Right-to-left letters without controls are left
// to order themselves.
export function confineControls(text: string): string {
  if (!hasControl.test(text)) return text;
  return text.replace(/\S+/gu, (word) =>
    hasControl.test(word) ? `${FSI}${withoutStrayIsolateEnds(word)}${PDI}` : word,
  );
}
