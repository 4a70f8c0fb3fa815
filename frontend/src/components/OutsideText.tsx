import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

import { splitAtValues } from "../lib/bidi";
import { cn } from "./ui/cn";
import { Tooltip } from "./ui/Tooltip";

const wholeValue = (value: ReactNode) => (
  <span className="block max-h-[60vh] overflow-y-auto whitespace-pre-wrap [overflow-wrap:anywhere]">{value}</span>
);

const LONG_VALUE = 120;

// A value too long to stand inside a sentence: its start, with the whole of it on hover or focus.
function CutInSentence({ value }: { value: string }) {
  const start = Array.from(value).slice(0, LONG_VALUE).join("");
  return (
    <Tooltip wide content={wholeValue(value)}>
      <span tabIndex={0} className="rounded-sm">
        <bdi>{start}</bdi>…
      </span>
    </Tooltip>
  );
}

// A sentence of the core's that names outside values: each value is isolated where it stands, so
// its letters and controls cannot reorder the words around it.
export function IsolatedValues({ text, values }: { text: string; values: readonly string[] }) {
  return (
    <>
      {splitAtValues(text, values).map((piece, index) => {
        if (!piece.outside) return piece.text;
        return Array.from(piece.text).length > LONG_VALUE ? (
          <CutInSentence key={index} value={piece.text} />
        ) : (
          <bdi key={index}>{piece.text}</bdi>
        );
      })}
    </>
  );
}

const clamps = {
  1: "block truncate",
  2: "line-clamp-2 [overflow-wrap:anywhere]",
  3: "line-clamp-3 [overflow-wrap:anywhere]",
} as const;

export type FullValueProps = { children: ReactNode; lines?: keyof typeof clamps; className?: string };

// An outside value in a place too small for every value: isolated, cut to its lines, and once it
// is cut, reachable by the keyboard with the whole value in a tooltip on hover or focus.
export function FullValue({ children, lines = 1, className }: FullValueProps) {
  const box = useRef<HTMLElement>(null);
  const [cut, setCut] = useState(false);
  useLayoutEffect(() => {
    const node = box.current;
    if (!node) return;
    const measure = () =>
      setCut(lines === 1 ? node.scrollWidth > node.clientWidth + 1 : node.scrollHeight > node.clientHeight + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [lines, children]);
  return (
    <Tooltip wide content={cut ? wholeValue(children) : undefined}>
      <bdi ref={box} tabIndex={cut ? 0 : undefined} className={cn(clamps[lines], "rounded-sm", className)}>
        {children}
      </bdi>
    </Tooltip>
  );
}

// A message from outside in a card that stands beside others: its first lines, so one long message
// does not stretch the row, and the whole of it on request, in a box of its own that scrolls.
export function ClampedMessage({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [cut, setCut] = useState(false);
  const [whole, setWhole] = useState(false);
  useLayoutEffect(() => {
    const node = box.current;
    if (!node || whole) return;
    const measure = () => setCut(node.scrollHeight > node.clientHeight + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, [whole, children]);
  return (
    <>
      <div
        ref={box}
        // Scrolled by the keyboard too once it is whole.
        tabIndex={whole ? 0 : undefined}
        className={cn(
          "cvn-selectable rounded-sm [overflow-wrap:anywhere]",
          whole ? "max-h-48 overflow-y-auto whitespace-pre-wrap" : "line-clamp-3",
        )}
      >
        {children}
      </div>
      {(cut || whole) && (
        <button
          type="button"
          aria-expanded={whole}
          onClick={() => setWhole(!whole)}
          className="mt-1 rounded-sm text-xs font-medium text-fg underline-offset-2 hover:underline"
        >
          {whole ? "Show less" : "Show all"}
        </button>
      )}
    </>
  );
}
