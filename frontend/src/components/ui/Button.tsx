import { Loader2 } from "lucide-react";
import { useState, type ButtonHTMLAttributes } from "react";

import { cn } from "./cn";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "outline";
export type ButtonSize = "sm" | "md" | "lg" | "icon" | "icon-sm";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-accent text-white hover:brightness-110",
  secondary: "bg-surface-2 text-fg border border-line hover:bg-surface-3",
  ghost: "bg-transparent text-fg hover:bg-surface-3",
  danger: "bg-status-critical text-white hover:brightness-110",
  outline: "bg-transparent text-fg border border-line hover:bg-surface-2",
};

const sizes: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 text-xs",
  md: "h-8 px-3 text-[13px]",
  lg: "h-9 px-4 text-sm",
  icon: "h-8 w-8 justify-center",
  "icon-sm": "h-7 w-7 justify-center",
};

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
};

export function Button({
  variant = "secondary",
  size = "md",
  loading = false,
  disabled = false,
  type = "button",
  className,
  children,
  onClick,
  onFocus,
  onBlur,
  ...props
}: ButtonProps) {
  const [focused, setFocused] = useState(false);
  const unavailable = disabled || loading;
  // A disabled button drops the keyboard focus to the page. One that is busy, or that becomes
  // unavailable while it has the focus, stays focusable and only refuses to act.
  const refusing = unavailable && (loading || focused);
  return (
    <button
      type={type}
      disabled={unavailable && !refusing}
      aria-disabled={refusing || undefined}
      aria-busy={loading || undefined}
      data-variant={variant}
      className={cn(
        "inline-flex shrink-0 items-center gap-1.5 rounded-md font-medium whitespace-nowrap transition-colors disabled:pointer-events-none disabled:opacity-50 aria-disabled:pointer-events-none aria-disabled:opacity-50",
        variants[variant],
        sizes[size],
        className,
      )}
      onClick={(event) => {
        // Also keeps a refusing submit button from sending its form.
        if (unavailable) event.preventDefault();
        else onClick?.(event);
      }}
      onFocus={(event) => {
        setFocused(true);
        onFocus?.(event);
      }}
      onBlur={(event) => {
        setFocused(false);
        onBlur?.(event);
      }}
      {...props}
    >
      {loading && <Loader2 aria-hidden className="size-3.5 animate-spin" />}
      {children}
    </button>
  );
}
