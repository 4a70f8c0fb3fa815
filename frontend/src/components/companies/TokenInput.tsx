import { Eye, EyeOff } from "lucide-react";
import { useState, type InputHTMLAttributes } from "react";

import { Input } from "../ui/Input";

export type TokenInputProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type"> & { invalid?: boolean };

export function TokenInput({ className, ...props }: TokenInputProps) {
  const [revealed, setRevealed] = useState(false);
  return (
    <div className="relative">
      <Input
        {...props}
        type={revealed ? "text" : "password"}
        placeholder="Paste a Dizoz API token"
        autoComplete="new-password"
        data-1p-ignore=""
        data-lpignore="true"
        data-bwignore=""
        className={`pr-9 font-mono ${className ?? ""}`}
      />
      <button
        type="button"
        aria-label={revealed ? "Hide token" : "Reveal token"}
        aria-pressed={revealed}
        onClick={() => setRevealed((shown) => !shown)}
        className="absolute top-1.5 right-1.5 rounded p-0.5 text-fg-muted hover:text-fg"
      >
        {revealed ? <EyeOff className="size-4" aria-hidden /> : <Eye className="size-4" aria-hidden />}
      </button>
    </div>
  );
}
