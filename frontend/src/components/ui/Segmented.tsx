import type { LucideIcon } from "lucide-react";
import { RadioGroup } from "radix-ui";

import { cn } from "./cn";

export type SegmentedOption<T extends string> = { value: T; label: string; icon?: LucideIcon };

// A radio group drawn as one segmented control: a single Tab stop whose arrow keys move and choose.
export function Segmented<T extends string>({
  label,
  value,
  options,
  onValueChange,
  small = false,
  className,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<SegmentedOption<T>>;
  onValueChange: (value: T) => void;
  small?: boolean;
  className?: string;
}) {
  return (
    <RadioGroup.Root
      aria-label={label}
      value={value}
      onValueChange={(next) => onValueChange(next as T)}
      className={cn("inline-flex rounded-lg bg-surface-2 p-0.5", small ? "text-xs" : "text-[13px]", className)}
    >
      {options.map(({ value: option, label: text, icon: Icon }) => (
        <RadioGroup.Item
          key={option}
          value={option}
          className={cn(
            "inline-flex items-center gap-1.5 rounded-md",
            small ? "px-2 py-0.5" : "px-3 py-1",
            value === option ? "bg-surface shadow-card" : "text-fg-secondary",
          )}
        >
          {Icon && <Icon className="size-3.5" aria-hidden />}
          {text}
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}
