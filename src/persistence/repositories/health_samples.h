#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/connection.h"
#include "records/evaluation.h"
#include "records/health_report.h"
#include "records/health_sample.h"
#include "util/json_writer.h"

namespace corvane {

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

// One error row of `sample`'s attempt without the sample itself: its run, server and time.
Result<void> insert_health_error(Connection& c, const HealthSample& sample,
                                 const std::pair<std::string, std::string>& error);

// An unreadable evaluation_json reads as the empty evaluation; the report is the caller's.
HealthSample read_health_sample_row(Row& row, std::optional<HealthReport> report);
HealthError read_health_error_row(Row& row);

// Newest first, later inserts first among equal times.
Result<std::vector<HealthSample>> fetch_server_samples(Connection& c, std::string_view server_id, bool successful_only,
                                                       std::int64_t limit);
Result<std::vector<HealthError>> fetch_server_errors(Connection& c, std::string_view server_id, std::int64_t limit);
// The errors of one run, oldest first.
Result<std::vector<HealthError>> fetch_run_errors(Connection& c, std::string_view run_id);
// The greatest sampled_at of every stored sample, as stored; none without samples.
Result<std::optional<std::string>> fetch_last_sampled_at(Connection& c);
// Its statement, for measuring against SQLite alone.
std::string last_sampled_at_statement();
// The newest sample with its stored report (none when the report cannot be read).
Result<std::optional<HealthSample>> fetch_latest_sample_with_report(Connection& c, std::string_view server_id,
                                                                    bool successful_only);

}  // namespace corvane
