import type { ReactNode } from "react";
import { toast as notices, type ExternalToast } from "sonner";

// Errors stand in a toaster of their own, so later notices ("Copied", a sync's summary) never
// stack over an error the user has not read yet; the frame keeps each there until it is closed.
export const errorToasterId = "errors";

export const toast = {
  success: notices.success,
  info: notices.info,
  warning: notices.warning,
  error: (message: ReactNode, data?: ExternalToast) => notices.error(message, { ...data, toasterId: errorToasterId }),
};
