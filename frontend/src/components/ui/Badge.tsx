import type { HTMLAttributes } from "react";

import type { Tone } from "../../lib/format";
import { cn } from "./cn";

export type BadgeProps = HTMLAttributes<HTMLSpanElement> & { tone?: Tone };

export function Badge({ tone, className, ...props }: BadgeProps) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-medium whitespace-nowrap",
        tone ? `tone-${tone} tone-tinted` : "cvn-badge-plain border bg-surface-2 text-fg-secondary",
        className,
      )}
      {...props}
    />
  );
}
