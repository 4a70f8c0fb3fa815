import { Check, Copy } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";

import { toast } from "../lib/toasts";
import { copyToClipboard } from "../lib/clipboard";
import { cn } from "./ui/cn";

export const COPIED_MS = 1500;

// A table row keeps its button when it shows another server: the mark belongs to the value copied.
// Without `icon` the copy icon, which only a hover shows, is left out and its room kept empty (a
// table mounts it once the pointer reaches the row).
export function CopyButton({ value, children, icon = true }: { value: string; children?: ReactNode; icon?: boolean }) {
  const [copied, setCopied] = useState<string | null>(null);

  useEffect(() => {
    if (copied === null) return;
    const timer = setTimeout(() => setCopied(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async (event: React.MouseEvent) => {
    // The row underneath has its own click.
    event.stopPropagation();
    if (await copyToClipboard(value)) {
      setCopied(value);
      toast.success(`Copied ${value}`, { id: `copy-${value}` });
    } else {
      toast.error("Could not copy to the clipboard");
    }
  };

  return (
    <button
      type="button"
      title={`Copy ${value}`}
      aria-label={`Copy ${value}`}
      onClick={copy}
      onDoubleClick={(event) => event.stopPropagation()}
      className={cn(
        "group inline-flex min-w-0 items-center gap-1 rounded text-left hover:text-accent",
        // The gap and the icon's width.
        !icon && copied !== value && "pr-4",
      )}
    >
      <span className="truncate">{children ?? value}</span>
      {copied === value ? (
        <Check className="size-3 shrink-0 text-status-good" aria-hidden />
      ) : (
        icon && <Copy className="size-3 shrink-0 opacity-0 group-hover:opacity-100" aria-hidden />
      )}
    </button>
  );
}
