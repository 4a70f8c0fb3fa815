/*
 * Keeps the rows of health_runs through their life: a run is inserted as running, its counters are
 * raised, and it is closed with a status and a finish time. Reads share one column list and one
 * reader that goes by position. Counters only grow, so a late or repeated update cannot take
 * progress back. No update looks at the current status, so the order of insert, count and finish
 * is up to the caller.
 */
#include "persistence/repositories/health_runs.h"

#include <limits>

#include "util/time.h"
#include "util/uuid.h"

namespace corvane {

namespace {

std::string select_runs(std::string_view rest) {
  return "SELECT " + std::string(kHealthRunColumns) + " FROM health_runs " + std::string(rest);
}

// The columns hold signed 64-bit integers. Without the limit, 9223372036854775808 would turn
// negative and lose against the stored value in the update's MAX; here it becomes
// 9223372036854775807.
std::int64_t clamp_counter(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

}  // namespace

HealthRun read_health_run_row(Row& row) {
  // The positions follow kHealthRunColumns. storage_error has no column, so a run read from the
  // store carries none.
  return HealthRun{
      .id = row.text(0),
      .scope = StoredRunScope(row.text_view(1)),
      .scope_ref = row.opt_text(2),
      .started_at = row.text(3),
      .finished_at = row.opt_text(4),
      .requested = row.i64(5),
      .completed = row.i64(6),
      .succeeded = row.i64(7),
      .failed = row.i64(8),
      .cancelled = row.i64(9),
      .skipped = row.i64(10),
      .status = StoredRunStatus(row.text_view(11)),
      .is_demo = row.flag(12),
      .storage_error = std::nullopt,
  };
}

// The five progress counters are not named in the INSERT and take the table's defaults, which
// reading the row back then shows.
Result<HealthRun> insert_health_run(Connection& c, RunScope scope, const std::optional<std::string>& scope_ref,
                                    std::int64_t requested, bool is_demo) {
  const std::string id = new_uuid_string();
  CVN_TRY(
      c.execute("INSERT INTO health_runs (id, scope, scope_ref, started_at, requested, status, is_demo) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6)",
                id, kRunScopeWords.word(scope), scope_ref, now_rfc3339(), requested, is_demo));
  return fetch_health_run(c, id);
}

// MAX with two arguments compares within the row, one column at a time. With 12 stored, a given 9
// leaves 12 and a given 15 stores 15.
Result<void> update_health_run_counts(Connection& c, std::string_view id, std::int64_t completed,
                                      std::int64_t succeeded, std::int64_t failed, std::int64_t cancelled,
                                      std::int64_t skipped) {
  CVN_TRY(
      c.execute("UPDATE health_runs SET completed = MAX(completed, ?2), succeeded = MAX(succeeded, ?3), "
                "failed = MAX(failed, ?4), cancelled = MAX(cancelled, ?5), skipped = MAX(skipped, ?6) WHERE id = ?1",
                id, completed, succeeded, failed, cancelled, skipped));
  return {};
}

Result<void> update_health_run_counts(Connection& c, std::string_view id, const RunCounters& counters) {
  return update_health_run_counts(c, id, clamp_counter(counters.completed), clamp_counter(counters.succeeded),
                                  clamp_counter(counters.failed), clamp_counter(counters.cancelled),
                                  clamp_counter(counters.skipped));
}

Result<void> finish_health_run(Connection& c, std::string_view id, RunStatus status) {
  return finish_health_run(c, id, status, now_rfc3339());
}

// Overwrites without a condition: a second call replaces both status and finish time, and an
// unknown id is no error.
Result<void> finish_health_run(Connection& c, std::string_view id, RunStatus status, std::string_view finished_at) {
  CVN_TRY(c.execute("UPDATE health_runs SET status = ?2, finished_at = ?3 WHERE id = ?1", id,
                    kRunStatusWords.word(status), finished_at));
  return {};
}

Result<HealthRun> fetch_health_run(Connection& c, std::string_view id) {
  auto run = CVN_TRY(c.query_optional(select_runs("WHERE id = ?1"), read_health_run_row, id));
  if (!run) return fail(health_run_not_found());
  return std::move(*run);
}

// SQLite takes a negative limit as no limit, and 0 gives no rows.
Result<std::vector<HealthRun>> fetch_health_runs(Connection& c, std::int64_t limit) {
  return c.query_all(select_runs("ORDER BY started_at DESC LIMIT ?1"), read_health_run_row, limit);
}

// If several runs are still marked running, the one started last is returned; if none is, the
// result is empty and not an error.
Result<std::optional<HealthRun>> fetch_running_health_run(Connection& c) {
  return c.query_optional(select_runs("WHERE status = 'running' ORDER BY started_at DESC LIMIT 1"),
                          read_health_run_row);
}

Result<std::vector<HealthRun>> fetch_running_health_runs(Connection& c) {
  return c.query_all(select_runs("WHERE status = 'running' ORDER BY started_at DESC"), read_health_run_row);
}

}  // namespace corvane
