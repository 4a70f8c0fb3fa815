#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// The five counters of a run as its checks finish.
struct RunCounters {
  std::uint64_t completed = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::uint64_t cancelled = 0;
  std::uint64_t skipped = 0;
};

// Where a health run stands; interrupted is what a start finds of a run the last session left running.
enum class RunStatus { running, completed, cancelled, interrupted };
inline constexpr auto kRunStatusWords = word_table<RunStatus>("running", "completed", "cancelled", "interrupted");
static_assert(kRunStatusWords.ends_with(RunStatus::interrupted));
// As stored: another word in the column is kept and answered as it is, and equals none of the statuses.
using StoredRunStatus = StoredWord<RunStatus, kRunStatusWords>;

// What a health run was asked to check: one server, a selection, one company's servers, or all.
enum class RunScope { server, selected, company, all };
inline constexpr auto kRunScopeWords = word_table<RunScope>("server", "selected", "company", "all");
static_assert(kRunScopeWords.ends_with(RunScope::all));
// As stored: another word in the column is kept and answered as it is.
using StoredRunScope = StoredWord<RunScope, kRunScopeWords>;

// One row of health_runs. Counters only ever grow.
struct HealthRun {
  std::string id;
  StoredRunScope scope;
  std::optional<std::string> scope_ref;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::int64_t requested = 0;
  std::int64_t completed = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  std::int64_t skipped = 0;
  StoredRunStatus status;
  bool is_demo = false;
  // Not a column: why this session could not store some of the run's readings or its end.
  std::optional<std::string> storage_error;

  bool operator==(const HealthRun&) const = default;
};

void write_health_run(JsonWriter& w, const HealthRun& run);

}  // namespace corvane
