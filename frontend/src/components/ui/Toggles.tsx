import { Check, Minus } from "lucide-react";
import { Switch as SwitchPrimitive } from "radix-ui";
import type { ButtonHTMLAttributes, ComponentProps, KeyboardEvent, MouseEvent } from "react";

import { cn } from "./cn";

export type CheckedState = boolean | "indeterminate";

export type CheckboxProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange" | "value"> & {
  checked: CheckedState;
  onCheckedChange?: (checked: boolean) => void;
};

const stateOf = (checked: CheckedState) =>
  checked === "indeterminate" ? "indeterminate" : checked ? "checked" : "unchecked";

// A plain checkbox button with no context or presence machinery: a table page holds one per row.
export function Checkbox({ checked, onCheckedChange, className, onClick, onKeyDown, ...props }: CheckboxProps) {
  const state = stateOf(checked);
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked === "indeterminate" ? "mixed" : checked}
      data-state={state}
      data-disabled={props.disabled ? "" : undefined}
      value="on"
      className={cn(
        "cvn-checkbox inline-flex size-4 items-center justify-center rounded border bg-surface data-[state=checked]:bg-accent data-[state=indeterminate]:bg-accent data-[state=checked]:text-white data-[state=indeterminate]:text-white",
        className,
      )}
      onKeyDown={(event: KeyboardEvent<HTMLButtonElement>) => {
        onKeyDown?.(event);
        // A checkbox toggles on Space only.
        if (event.key === "Enter") event.preventDefault();
      }}
      onClick={(event: MouseEvent<HTMLButtonElement>) => {
        onClick?.(event);
        if (!event.defaultPrevented) onCheckedChange?.(checked === "indeterminate" ? true : !checked);
      }}
      {...props}
    >
      {state !== "unchecked" && (
        <span data-state={state} style={{ pointerEvents: "none" }}>
          {state === "indeterminate" ? <Minus className="size-3" /> : <Check className="size-3" />}
        </span>
      )}
    </button>
  );
}

export function Switch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      className={cn(
        "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full bg-surface-3 transition-colors data-[state=checked]:bg-accent",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
    </SwitchPrimitive.Root>
  );
}
