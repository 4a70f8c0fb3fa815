/*
 * Turns stored samples and errors into the health summary of each server. Three queries pick the
 * newest attempt, the newest success and the newest error per server; each fetch function runs one
 * of them over a JSON array of ids and files the rows by array position. A caller passes the three
 * results at one position to summarize, and write_health_summary emits what it returns. All three
 * fetches need the same ids in the same order, or facts of different servers would be merged. Only
 * the three SQL texts are kept between calls.
 */
#include <string>

#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/server_list_parts.h"
#include "util/time_parse.h"

namespace corvane {

namespace {

// The sample reader's columns under the alias h.
std::string sample_columns_of_h() {
  // Relies on the list having a space only after each comma: "id, run_id" becomes "h.id,
  // h.run_id". A column expression containing a space would come out broken.
  std::string columns = "h.";
  for (const char c : kHealthSampleColumns) {
    columns.push_back(c);
    if (c == ' ') columns += "h.";
  }
  return columns;
}

}  // namespace

// Newest is the latest timestamp, and of equal timestamps the later insert (higher rowid). Each
// statement picks one row per server inside SQLite through the (server_id, time) indexes: a seek
// for the latest time, a seek for the last row at that time, then the row itself. A window over
// the whole table would sort every stored sample on each list.
#define CVN_NEWEST_ROW_OF(table, time, condition, id)                                 \
  "(SELECT x.rowid FROM " table " x WHERE x.server_id = " id condition " AND x." time \
  " = "                                                                               \
  "(SELECT MAX(y." time ") FROM " table " y WHERE y.server_id = " id condition ") ORDER BY x.rowid DESC LIMIT 1)"

// Each row ends with its server's place in the array of ids (j.key), so that it goes straight to
// its entry.
std::string latest_attempts_query(std::string_view ids) {
  // `ids` is spliced in as an SQL expression, not as data. The inner join yields no row for a
  // server without samples.
  return "SELECT " + sample_columns_of_h() + ", j.key FROM json_each(" + std::string(ids) +
         ") j JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW_OF("health_samples", "sampled_at", "", "j.value");
}

std::string latest_successes_query(std::string_view ids) {
  // The condition goes into both subqueries: with a success at 10:00 and a failure at 10:05 the
  // maximum must be 10:00, and a failure sharing the success's time must not win by its higher
  // rowid.
  return "SELECT " + sample_columns_of_h() + ", j.key FROM json_each(" + std::string(ids) +
         ") j JOIN health_samples h ON h.rowid = " CVN_NEWEST_ROW_OF("health_samples", "sampled_at",
                                                                     " AND successful = 1", "j.value");
}

// The sample columns fill positions 0 to 27, so j.key follows at 28; a change to
// kHealthSampleColumns moves it.
constexpr int kSampleKeyColumn = 28;

std::string latest_errors_query(std::string_view ids) {
  return "SELECT e.id, e.run_id, e.sample_id, e.server_id, e.occurred_at, e.kind, e.detail, j.key FROM json_each(" +
         std::string(ids) +
         ") j JOIN health_errors e ON e.rowid = " CVN_NEWEST_ROW_OF("health_errors", "occurred_at", "", "j.value");
}

constexpr int kErrorKeyColumn = 7;

#undef CVN_NEWEST_ROW_OF

namespace {

// The columns of read_health_sample_row, in its order; the evaluation is decoded only for its
// summary, which only the newest attempt gives.
SampleFacts read_sample_facts(Row& row, bool with_summary) {
  SampleFacts s;
  s.id = row.text(0);
  // Bare reads drop their value; only what summarize uses is kept.
  row.opt_text_view(1);
  row.text_view(2);
  s.sampled_at = row.text(3);
  s.successful = row.flag(4);
  s.status = parse_health_status(row.text_view(5));
  row.i64(6);
  row.i64(7);
  row.opt_i64(8);
  s.figures.cpu_percent = row.opt_f64(9);
  row.opt_i64(10);
  s.figures.cpu_count = row.opt_i64(11);
  s.figures.load1 = row.opt_f64(12);
  row.opt_f64(13);
  row.opt_f64(14);
  for (const int column : {15, 16, 17}) row.opt_i64(column);
  s.figures.mem_percent = row.opt_f64(18);
  for (const int column : {19, 20, 21, 22, 23}) row.opt_i64(column);
  s.figures.root_percent = row.opt_f64(24);
  s.figures.uptime_seconds = row.opt_i64(25);
  const std::string_view evaluation = row.text_view(26);
  // An evaluation that cannot be parsed gives the empty evaluation's summary instead of failing
  // the list.
  if (with_summary) s.summary = parse_evaluation_json(evaluation).value_or(empty_evaluation()).summary;
  row.flag(27);
  return s;
}

template <typename T, typename Read>
Result<Slots<T>> fetch_slots(Connection& c, const std::string& sql, const std::string& ids, std::size_t servers,
                             int key_column, Read read) {
  // For an array, json_each's key is the element's index. With ids ["a","b"] and a row only for b,
  // the key is 1 and slot 0 keeps its initial state.
  Slots<T> slots(servers);
  CVN_TRY(c.query_each(
      sql,
      [&](Row& row) {
        T value = read(row);
        const auto key = row.i64(key_column);
        // The sign is tested before the cast, since a negative key would turn into a huge index.
        if (key >= 0 && static_cast<std::size_t>(key) < servers)
          slots[static_cast<std::size_t>(key)] = std::move(value);
      },
      ids));
  return slots;
}

}  // namespace

Result<Slots<SampleFacts>> fetch_latest_attempts(Connection& c, const std::string& ids, std::size_t servers) {
  // Built once, on the first call; `servers` must be the number of ids in the array.
  static const std::string sql = latest_attempts_query(kBoundIds);
  return fetch_slots<SampleFacts>(c, sql, ids, servers, kSampleKeyColumn,
                                  [](Row& row) { return read_sample_facts(row, true); });
}

Result<Slots<SampleFacts>> fetch_latest_successes(Connection& c, const std::string& ids, std::size_t servers) {
  static const std::string sql = latest_successes_query(kBoundIds);
  return fetch_slots<SampleFacts>(c, sql, ids, servers, kSampleKeyColumn,
                                  [](Row& row) { return read_sample_facts(row, false); });
}

Result<Slots<HealthError>> fetch_latest_errors(Connection& c, const std::string& ids, std::size_t servers) {
  static const std::string sql = latest_errors_query(kBoundIds);
  return fetch_slots<HealthError>(c, sql, ids, servers, kErrorKeyColumn, read_health_error_row);
}

bool stale_since(std::string_view sampled_at, UtcTime now, std::chrono::seconds limit) {
  const auto sampled = parse_rfc3339(sampled_at);
  // A time that cannot be parsed counts as stale. An age equal to the limit does not: with 24
  // hours, 86400 seconds is still fresh.
  return !sampled || now - *sampled > limit;
}

std::chrono::seconds stale_limit(std::uint32_t stale_after_hours) {
  // Widened before multiplying: 2,000,000 hours is 7,200,000,000 seconds, too large for 32 bits.
  return std::chrono::seconds(static_cast<std::int64_t>(stale_after_hours) * 3600);
}

ServerHealthSummary summarize(const SampleFacts* attempt, const SampleFacts* success, const HealthError* error,
                              bool has_ssh, UtcTime now, std::chrono::seconds limit) {
  // Null pointers stand for no such row. Without an attempt the status stays unknown and only the
  // text depends on has_ssh.
  ServerHealthSummary health;
  health.never_checked = attempt == nullptr;
  if (attempt) {
    health.status = attempt->status;
    health.last_checked_at = attempt->sampled_at;
    health.last_attempt_successful = attempt->successful;
    health.summary = attempt->summary;
    // Only the error of this very attempt is shown, never one of an older attempt.
    if (!attempt->successful && error && error->sample_id == attempt->id) {
      health.last_error_kind = error->kind;
      health.last_error = error->detail;
    }
  } else {
    health.summary = has_ssh ? "Never checked" : "SSH not configured";
  }
  // Taken from the success even when a later attempt failed, so last_checked_at can be 10:05 while
  // last_success_at and the figures are from 10:00. A server that never succeeded keeps stale
  // false and its figures empty.
  if (success) {
    health.stale = stale_since(success->sampled_at, now, limit);
    health.last_success_at = success->sampled_at;
    health.cpu_percent = success->figures.cpu_percent;
    health.mem_percent = success->figures.mem_percent;
    health.root_percent = success->figures.root_percent;
    health.uptime_seconds = success->figures.uptime_seconds;
    health.load1 = success->figures.load1;
    health.cpu_count = success->figures.cpu_count;
  }
  return health;
}

void write_health_summary(JsonWriter& w, const ServerHealthSummary& h) {
  // Writes one complete object, so inside another object the caller writes the key first, as
  // write_server_list_item does.
  w.begin_object();
  write_health_status_field(w, h.status);
  write_bool_field(w, "stale", h.stale);
  write_bool_field(w, "neverChecked", h.never_checked);
  write_opt_string_field(w, "lastCheckedAt", h.last_checked_at);
  write_opt_string_field(w, "lastSuccessAt", h.last_success_at);
  write_opt_bool_field(w, "lastAttemptSuccessful", h.last_attempt_successful);
  write_opt_string_field(w, "lastErrorKind", h.last_error_kind);
  write_opt_string_field(w, "lastError", h.last_error);
  write_opt_f64_field(w, "cpuPercent", h.cpu_percent);
  write_opt_f64_field(w, "memPercent", h.mem_percent);
  write_opt_f64_field(w, "rootPercent", h.root_percent);
  write_opt_i64_field(w, "uptimeSeconds", h.uptime_seconds);
  write_opt_f64_field(w, "load1", h.load1);
  write_opt_i64_field(w, "cpuCount", h.cpu_count);
  write_string_field(w, "summary", h.summary);
  w.end_object();
}

}  // namespace corvane
