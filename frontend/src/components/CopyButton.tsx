import { Check, Copy } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { toast } from "sonner";

import { copyToClipboard } from "../lib/clipboard";

export const COPIED_MS = 1500;

// A table row keeps its button when it shows another server: the mark belongs to the value copied.
export function CopyButton({ value, children }: { value: string; children?: ReactNode }) {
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
      className="group inline-flex min-w-0 items-center gap-1 rounded text-left hover:text-accent"
    >
      <span className="truncate">{children ?? value}</span>
      {copied === value ? (
        <Check className="size-3 shrink-0 text-status-good" aria-hidden />
      ) : (
        <Copy className="size-3 shrink-0 opacity-0 group-hover:opacity-100" aria-hidden />
      )}
    </button>
  );
}
