import type { HealthSampleRecord } from "../../lib/api";

// A stored health sample with its report, as the detail page reads it.
export type { EvaluationRule, HealthReport, ReportFilesystem, ReportService } from "../../lib/api";
export type DetailSample = HealthSampleRecord;
