#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/evaluation.h"
#include "records/health_report.h"
#include "persistence/connection.h"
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
  std::string kind;
  std::string detail;

  bool operator==(const HealthError&) const = default;
};

// The 28 columns every sample query reads by position; report_json is named apart.
inline constexpr std::string_view kHealthSampleColumns =
    "id, run_id, server_id, sampled_at, successful, status, schema_version, duration_ms, ssh_latency_ms, "
    "cpu_percent, cpu_sample_ms, cpu_count, load1, load5, load15, mem_total, mem_used, mem_available, mem_percent, "
    "swap_total, swap_used, root_total, root_used, root_available, root_percent, uptime_seconds, evaluation_json, "
    "is_demo";
inline constexpr std::string_view kHealthErrorColumns = "id, run_id, sample_id, server_id, occurred_at, kind, detail";

// A fresh attempt: new id, now, not successful, status unknown, the empty evaluation.
HealthSample new_health_sample(std::string_view run_id, std::string_view server_id, bool is_demo);

// The sample and, for a failed attempt, its one error row (kind, detail), both or neither.
Result<void> insert_health_sample(Connection& c, const HealthSample& sample,
                                  const std::optional<std::pair<std::string, std::string>>& error);

// An unreadable evaluation_json reads as the empty evaluation; the report is the caller's.
HealthSample read_health_sample_row(Row& row, std::optional<HealthReport> report);
HealthError read_health_error_row(Row& row);

// Newest first, later inserts first among equal times.
Result<std::vector<HealthSample>> fetch_server_samples(Connection& c, std::string_view server_id,
                                                       bool successful_only, std::int64_t limit);
Result<std::vector<HealthError>> fetch_server_errors(Connection& c, std::string_view server_id, std::int64_t limit);
// The errors of one run, oldest first.
Result<std::vector<HealthError>> fetch_run_errors(Connection& c, std::string_view run_id);
// The newest sample with its stored report (none when the report cannot be read).
Result<std::optional<HealthSample>> fetch_latest_sample_with_report(Connection& c, std::string_view server_id,
                                                                    bool successful_only);

void write_health_sample(JsonWriter& w, const HealthSample& sample);
void write_health_error(JsonWriter& w, const HealthError& error);
void write_health_errors_field(JsonWriter& w, std::string_view key, const std::vector<HealthError>& errors);

}  // namespace corvane
