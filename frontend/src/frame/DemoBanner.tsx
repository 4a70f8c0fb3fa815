import { FlaskConical } from "lucide-react";

import { useAppInfo } from "../lib/queries";

export function DemoBanner() {
  const info = useAppInfo();
  if (!info.data?.demoMode) return null;
  return (
    <div
      role="note"
      className="tone-status-warning tone-tinted flex items-center gap-2 border-x-0 border-t-0 px-4 py-1.5 text-xs"
    >
      <FlaskConical className="size-3.5 shrink-0" aria-hidden />
      <span className="text-fg">
        DEMO MODE — fixture data from a mock Dizoz API and mock SSH. Nothing shown here is a live reading. Uses a
        separate database.
      </span>
    </div>
  );
}
