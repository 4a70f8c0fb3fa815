#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/connection.h"
#include "records/health_run.h"
#include "util/json_writer.h"

namespace corvane {

inline constexpr std::string_view kHealthRunColumns =
    "id, scope, scope_ref, started_at, finished_at, requested, completed, succeeded, failed, cancelled, skipped, "
    "status, is_demo";

HealthRun read_health_run_row(Row& row);

// Creates a "running" row with a new id and reads it back.
Result<HealthRun> insert_health_run(Connection& c, RunScope scope, const std::optional<std::string>& scope_ref,
                                    std::int64_t requested, bool is_demo);
// Each counter becomes the larger of its stored and the given value; an unknown id changes nothing.
Result<void> update_health_run_counts(Connection& c, std::string_view id, std::int64_t completed,
                                      std::int64_t succeeded, std::int64_t failed, std::int64_t cancelled,
                                      std::int64_t skipped);
Result<void> update_health_run_counts(Connection& c, std::string_view id, const RunCounters& counters);
Result<void> finish_health_run(Connection& c, std::string_view id, RunStatus status);
Result<void> finish_health_run(Connection& c, std::string_view id, RunStatus status, std::string_view finished_at);
// Not found: "Health run not found.".
Result<HealthRun> fetch_health_run(Connection& c, std::string_view id);
Result<std::vector<HealthRun>> fetch_health_runs(Connection& c, std::int64_t limit);
Result<std::optional<HealthRun>> fetch_running_health_run(Connection& c);
// Every row still "running", newest first.
Result<std::vector<HealthRun>> fetch_running_health_runs(Connection& c);

}  // namespace corvane
