#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/evaluation.h"
#include "records/health_report.h"
#include "util/json_writer.h"

namespace corvane {

// One attempt to check a server. A failed attempt keeps every metric and the report absent, so it
// never hides the readings of an earlier good one.
struct HealthSample {
  std::string id;
  std::optional<std::string> run_id;
  std::string server_id;
  std::string sampled_at;
  bool successful = false;
  HealthStatus status = HealthStatus::unknown;
  std::int64_t schema_version = 1;
  std::int64_t duration_ms = 0;
  std::optional<std::int64_t> ssh_latency_ms;
  std::optional<double> cpu_percent;
  std::optional<std::int64_t> cpu_sample_ms;
  std::optional<std::int64_t> cpu_count;
  std::optional<double> load1;
  std::optional<double> load5;
  std::optional<double> load15;
  std::optional<std::int64_t> mem_total;
  std::optional<std::int64_t> mem_used;
  std::optional<std::int64_t> mem_available;
  std::optional<double> mem_percent;
  std::optional<std::int64_t> swap_total;
  std::optional<std::int64_t> swap_used;
  std::optional<std::int64_t> root_total;
  std::optional<std::int64_t> root_used;
  std::optional<std::int64_t> root_available;
  std::optional<double> root_percent;
  std::optional<std::int64_t> uptime_seconds;
  Evaluation evaluation;
  std::optional<HealthReport> report;
  bool is_demo = false;

  bool operator==(const HealthSample&) const = default;
};

struct HealthError {
  std::string id;
  std::optional<std::string> run_id;
  std::optional<std::string> sample_id;
  std::string server_id;
  std::string occurred_at;
  std::string kind;  // the failure's word as stored, a check's own or ssh's
  std::string detail;

  bool operator==(const HealthError&) const = default;
};

void write_health_sample(JsonWriter& w, const HealthSample& sample);
void write_health_error(JsonWriter& w, const HealthError& error);
void write_health_errors_field(JsonWriter& w, std::string_view key, const std::vector<HealthError>& errors);

}  // namespace corvane
