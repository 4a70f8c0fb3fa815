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
