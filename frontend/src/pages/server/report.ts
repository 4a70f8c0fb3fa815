import type { HealthStatus } from "../../lib/api";

// The parts of a stored health sample and its report that the detail page reads.
export type ReportService = {
  key: string;
  unit: string;
  displayName: string;
  state: string;
  activeState: string | null;
  subState: string | null;
};

export type ReportFilesystem = {
  mountPoint: string;
  fsType: string;
  readOnly: boolean;
  total: number;
  used: number;
  available: number;
  percentUsed: number;
  inodesPercent: number | null;
};

export type HealthReport = {
  host?: {
    hostname: string | null;
    osPrettyName: string | null;
    kernel: string | null;
    uptimeSeconds: number | null;
    bootTime: string | null;
  } | null;
  cpu?: {
    utilizationPercent: number | null;
    load1: number | null;
    load5: number | null;
    load15: number | null;
    logicalCpus: number | null;
    loadPerCore: number | null;
    iowaitPercent: number | null;
  } | null;
  memory?: {
    percentUsed: number;
    used: number;
    total: number;
    available: number;
    swapUsed: number;
    swapTotal: number;
    usesMemAvailable: boolean;
  } | null;
  root?: { percentUsed: number; used: number; available: number; total: number } | null;
  filesystems?: ReportFilesystem[];
  services?: ReportService[] | null;
  processes?: { total: number | null; zombies: number | null } | null;
  metricErrors?: Array<{ metric: string; message: string }>;
};

export type EvaluationRule = { metric: string; level: string; message: string };

export type DetailSample = {
  id: string;
  sampledAt: string;
  successful: boolean;
  status: HealthStatus;
  durationMs: number | null;
  sshLatencyMs: number | null;
  evaluation: { summary: string; rules: EvaluationRule[] } | null;
  report: HealthReport | null;
};

export function asSample(value: unknown): DetailSample | null {
  return typeof value === "object" && value !== null ? (value as DetailSample) : null;
}
