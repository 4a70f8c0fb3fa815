import type { Thresholds } from "../../lib/api";
import { useSettings } from "../../lib/queries";

// What the page judges against until the stored settings arrive.
export const DEFAULT_THRESHOLDS: Thresholds = {
  cpuWarning: 80,
  cpuCritical: 95,
  memoryWarning: 85,
  memoryCritical: 95,
  diskWarning: 80,
  diskCritical: 90,
  swapAdvisory: 50,
  swapCritical: null,
  inodeWarning: 85,
  inodeCritical: 95,
  loadPerCoreAdvisory: 1.5,
};

export function useThresholds(): Thresholds {
  return useSettings().data?.settings.thresholds ?? DEFAULT_THRESHOLDS;
}
