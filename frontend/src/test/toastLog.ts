import type { ReactNode } from "react";
import type { ExternalToast } from "sonner";
import { afterEach, beforeEach, vi } from "vitest";

import { toast } from "../lib/toasts";

export type LoggedToast = { kind: "success" | "info" | "warning" | "error"; title: string; description?: string };

const kinds = ["success", "info", "warning", "error"] as const;

// The toasts a test file's components show, in order, instead of drawing them: each test starts
// with an empty log.
export function logToasts(): LoggedToast[] {
  const log: LoggedToast[] = [];
  beforeEach(() => {
    log.length = 0;
    for (const kind of kinds) {
      vi.spyOn(toast, kind).mockImplementation((title: ReactNode, options?: ExternalToast) => {
        const description = options?.description;
        log.push({
          kind,
          title: String(title),
          ...(description === undefined ? {} : { description: String(description) }),
        });
        return log.length;
      });
    }
  });
  afterEach(() => {
    for (const kind of kinds) vi.mocked(toast[kind]).mockRestore();
  });
  return log;
}
