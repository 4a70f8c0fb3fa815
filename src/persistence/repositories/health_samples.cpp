/*
 * Stores the outcome of health checks and reads it back by server or by run. A sample and its
 * optional error are written in one transaction, while an error without a stored sample goes in
 * alone. Lists leave out the report text and return samples without a report; only the read of a
 * server's latest sample loads and parses it. Inserts and reads use the same column constants, so
 * these, the bound values and the readers' positions must keep one order.
 */
#include "persistence/repositories/health_samples.h"

#include "util/time.h"
#include "util/uuid.h"

namespace corvane {

namespace {

// The list does not include report_json, so rows from this query have no report to read.
std::string select_samples(std::string_view rest) {
  return "SELECT " + std::string(kHealthSampleColumns) + " FROM health_samples " + std::string(rest);
}

std::string select_errors(std::string_view rest) {
  return "SELECT " + std::string(kHealthErrorColumns) + " FROM health_errors " + std::string(rest);
}

// One seek from the end of the time index; a sample whose server row is gone still counts.
constexpr std::string_view kLastSampledAt = "SELECT MAX(sampled_at) FROM health_samples";

// Gives the two-argument row reader the one-argument form that the query calls take.
HealthSample read_sample_without_report(Row& row) { return read_health_sample_row(row, std::nullopt); }

// Run, server and time come from the sample, so an error occurs at exactly its sample's time. The
// sample id is passed separately because the sample itself may not be stored. In the pair, first
// is the kind and second the detail.
Result<void> insert_error_row(Connection& c, const HealthSample& s, const std::optional<std::string>& sample_id,
                              const std::pair<std::string, std::string>& error) {
  CVN_TRY(c.execute(
      "INSERT INTO health_errors (" + std::string(kHealthErrorColumns) + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      new_uuid_string(), s.run_id, sample_id, s.server_id, s.sampled_at, error.first, error.second));
  return {};
}

}  // namespace

// The time is that of this call, not of the later insert. Success, status and measurements keep
// their defaults until the caller fills them in.
HealthSample new_health_sample(std::string_view run_id, std::string_view server_id, bool is_demo) {
  HealthSample sample;
  sample.id = new_uuid_string();
  sample.run_id = std::string(run_id);
  sample.server_id = std::string(server_id);
  sample.sampled_at = now_rfc3339();
  sample.evaluation = empty_evaluation();
  sample.is_demo = is_demo;
  return sample;
}

// Sample and error are stored together or not at all. The sample goes first because the error row
// refers to its id.
Result<void> insert_health_sample(Connection& c, const HealthSample& s,
                                  const std::optional<std::pair<std::string, std::string>>& error) {
  return c.transaction([&](Connection& tx) -> Result<void> {
    std::optional<std::string> report_json;
    // Without a report the optional stays empty, and the column is stored as NULL.
    if (s.report) report_json = write_health_report(*s.report);
    const std::string evaluation_json = evaluation_to_json(s.evaluation);
    // The shared list has 28 columns and report_json is added as the 29th. Placeholders count from
    // 1 and the reader from 0, so the evaluation is ?27 here and column 26 there.
    CVN_TRY(tx.execute(
        "INSERT INTO health_samples (" + std::string(kHealthSampleColumns) +
            ", report_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
            "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29)",
        s.id, s.run_id, s.server_id, s.sampled_at, s.successful, health_status_word(s.status), s.schema_version,
        s.duration_ms, s.ssh_latency_ms, s.cpu_percent, s.cpu_sample_ms, s.cpu_count, s.load1, s.load5, s.load15,
        s.mem_total, s.mem_used, s.mem_available, s.mem_percent, s.swap_total, s.swap_used, s.root_total, s.root_used,
        s.root_available, s.root_percent, s.uptime_seconds, evaluation_json, s.is_demo, report_json));
    if (!error) return {};
    return insert_error_row(tx, s, s.id, *error);
  });
}

// The sample only lends its run, server and time. It is not written, so the error row has no
// sample id.
Result<void> insert_health_error(Connection& c, const HealthSample& sample,
                                 const std::pair<std::string, std::string>& error) {
  return insert_error_row(c, sample, std::nullopt, error);
}

// The report is passed in because only one of the queries selects its column. Positions 0 to 27
// follow kHealthSampleColumns.
HealthSample read_health_sample_row(Row& row, std::optional<HealthReport> report) {
  HealthSample s;
  s.id = row.text(0);
  s.run_id = row.opt_text(1);
  s.server_id = row.text(2);
  s.sampled_at = row.text(3);
  s.successful = row.flag(4);
  s.status = parse_health_status(row.text(5));
  s.schema_version = row.i64(6);
  s.duration_ms = row.i64(7);
  s.ssh_latency_ms = row.opt_i64(8);
  s.cpu_percent = row.opt_f64(9);
  s.cpu_sample_ms = row.opt_i64(10);
  s.cpu_count = row.opt_i64(11);
  s.load1 = row.opt_f64(12);
  s.load5 = row.opt_f64(13);
  s.load15 = row.opt_f64(14);
  s.mem_total = row.opt_i64(15);
  s.mem_used = row.opt_i64(16);
  s.mem_available = row.opt_i64(17);
  s.mem_percent = row.opt_f64(18);
  s.swap_total = row.opt_i64(19);
  s.swap_used = row.opt_i64(20);
  s.root_total = row.opt_i64(21);
  s.root_used = row.opt_i64(22);
  s.root_available = row.opt_i64(23);
  s.root_percent = row.opt_f64(24);
  s.uptime_seconds = row.opt_i64(25);
  // Evaluation text that cannot be parsed becomes the empty evaluation, so the measurements of
  // that row stay readable.
  s.evaluation = parse_evaluation_json(row.text(26)).value_or(empty_evaluation());
  s.is_demo = row.flag(27);
  s.report = std::move(report);
  return s;
}

HealthError read_health_error_row(Row& row) {
  return HealthError{
      .id = row.text(0),
      .run_id = row.opt_text(1),
      .sample_id = row.opt_text(2),
      .server_id = row.text(3),
      .occurred_at = row.text(4),
      .kind = row.text(5),
      .detail = row.text(6),
  };
}

Result<std::vector<HealthSample>> fetch_server_samples(Connection& c, std::string_view server_id, bool successful_only,
                                                       std::int64_t limit) {
  // The optional filter must stand between WHERE and ORDER BY, and each piece ends in a space to
  // keep the words apart. Samples with the same time are ordered by rowid, which normally puts the
  // later insert first and keeps the cut at the limit stable.
  const std::string sql =
      select_samples(std::string("WHERE server_id = ?1 ") + (successful_only ? "AND successful = 1 " : "") +
                     "ORDER BY sampled_at DESC, rowid DESC LIMIT ?2");
  return c.query_all(sql, read_sample_without_report, server_id, limit);
}

Result<std::vector<HealthError>> fetch_server_errors(Connection& c, std::string_view server_id, std::int64_t limit) {
  return c.query_all(select_errors("WHERE server_id = ?1 ORDER BY occurred_at DESC, rowid DESC LIMIT ?2"),
                     read_health_error_row, server_id, limit);
}

// Oldest first and without a limit, unlike the list for one server.
Result<std::vector<HealthError>> fetch_run_errors(Connection& c, std::string_view run_id) {
  return c.query_all(select_errors("WHERE run_id = ?1 ORDER BY occurred_at"), read_health_error_row, run_id);
}

// Hands out the same text that fetch_last_sampled_at runs, so the two cannot drift apart.
std::string last_sampled_at_statement() { return std::string(kLastSampledAt); }

Result<std::optional<std::string>> fetch_last_sampled_at(Connection& c) {
  auto row = CVN_TRY(c.query_optional(kLastSampledAt, [](Row& row) { return row.opt_text(0); }));
  // There are two layers of optional: the outer says whether a row came, the inner whether it held
  // a value. MAX over an empty table gives one row with NULL, so both cases end as no time.
  return row ? std::move(*row) : std::nullopt;
}

Result<std::optional<HealthSample>> fetch_latest_sample_with_report(Connection& c, std::string_view server_id,
                                                                    bool successful_only) {
  // report_json comes after the 28 shared columns and is therefore column 28, which leaves the
  // reader's positions unchanged.
  const std::string sql =
      "SELECT " + std::string(kHealthSampleColumns) + ", report_json FROM health_samples WHERE server_id = ?1 " +
      (successful_only ? "AND successful = 1 " : "") + "ORDER BY sampled_at DESC, rowid DESC LIMIT 1";
  return c.query_optional(
      sql,
      [](Row& row) {
        std::optional<HealthReport> report;
        if (const auto text = row.opt_text(28)) {
          // A report that cannot be read is left out and the sample is still returned, so an empty
          // report can mean either NULL or unreadable text.
          if (auto read = read_health_report(*text)) report = std::move(*read);
        }
        return read_health_sample_row(row, std::move(report));
      },
      server_id);
}

}  // namespace corvane
