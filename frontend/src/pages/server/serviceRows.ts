import type { ServiceExpectationValue } from "../../lib/api";
import type { ReportService } from "./report";

export const KNOWN_SERVICE_KEYS = [
  "nginx",
  "apache",
  "php-fpm",
  "mysql",
  "postgresql",
  "redis",
  "supervisor",
  "memcached",
  "beanstalkd",
  "meilisearch",
];

type Expectation = { serviceKey: string; expectation: ServiceExpectationValue };

// Known keys that matter to this server, in display order, then the user's own keys not yet listed.
export function serviceRowKeys(
  effective: Expectation[],
  own: Expectation[],
  services: ReportService[] | null | undefined,
): string[] {
  const relevant = new Set([
    ...effective.map((entry) => entry.serviceKey),
    ...(services ?? []).map((service) => service.key),
  ]);
  const keys = KNOWN_SERVICE_KEYS.filter((key) => relevant.has(key));
  for (const entry of own) if (!keys.includes(entry.serviceKey)) keys.push(entry.serviceKey);
  return keys;
}

// The label of the `auto` choice says what applies without an expectation of the user's own.
export function autoLabel(key: string, effective: Expectation[], own: Expectation[]): string {
  const hasOwn = own.some((entry) => entry.serviceKey === key);
  const required = effective.some((entry) => entry.serviceKey === key && entry.expectation === "required");
  return !hasOwn && required ? "Default (required)" : "Optional (auto)";
}
