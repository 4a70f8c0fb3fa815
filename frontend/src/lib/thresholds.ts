import type { Thresholds } from "./api";
import { useSettings } from "./queries";

// What readings are judged against until the stored settings arrive.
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
