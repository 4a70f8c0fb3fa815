/*
 * Turns what one server check found into rows and writes them. build_check_records maps the
 * outcome to a sample, an optional error and a connectivity update, without touching the database.
 * persist_check_result then writes all three inside one database step. When the database refuses
 * the sample, the same records can go to persist_unstored_reason, which leaves an error row
 * instead. Both writers first ask whether the server still exists and report a removed one as a
 * normal result, not as an error.
 */
#include "health/runs/check_results.h"

#include <limits>

#include "health/evaluation/evaluate_health.h"
#include "health/runs/run_progress.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/servers.h"
#include "persistence/repositories/ssh_config.h"

namespace corvane {

namespace {

// Clamps instead of casting, because a plain cast of a value above the signed maximum would turn
// negative: 9223372036854775808 becomes 9223372036854775807, while 42 stays 42.
std::int64_t saturated(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

// An absent reading stays absent, so that it cannot be mistaken for a measured zero.
std::optional<std::int64_t> saturated(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return saturated(*value);
}

// Joins message, hint and ssh's own text into one line. "Timed out" with the hint "Check the
// port." gives "Timed out. Check the port.", and a message that already ends in a full stop gets
// only the space.
std::string connection_failure_detail(const CheckOutcome::ConnectionFailed& failure) {
  // Some messages carry an operating-system text at their end and no full stop of their own.
  const bool sentence =
      failure.message.ends_with('.') || failure.message.ends_with('!') || failure.message.ends_with('?');
  std::string detail = failure.message + (sentence ? " " : ". ") + failure.hint;
  if (!failure.ssh_stderr.empty()) detail += " (ssh: " + failure.ssh_stderr + ")";
  return detail;
}

}  // namespace

// The variant holds one of two enums, each with its own word table. get_if answers null for the
// ssh kind, so the std::get below it finds the alternative it asks for.
std::string_view failure_kind_word(const ConnectionFailureKind& kind) {
  if (const auto* own = std::get_if<CheckFailureKind>(&kind)) return kCheckFailureWords.word(*own);
  return ssh_failure_kind_word(std::get<SshFailureKind>(kind));
}

// Any reason besides empty output and an unsupported version falls through to collector_parse, and
// so would a reason added later without a branch here.
CheckFailureKind collector_error_kind(const CollectorParseError& error) {
  if (std::holds_alternative<CollectorParseError::Empty>(error.reason)) return CheckFailureKind::collector_no_output;
  if (std::holds_alternative<CollectorParseError::UnsupportedVersion>(error.reason)) {
    return CheckFailureKind::collector_version;
  }
  return CheckFailureKind::collector_parse;
}

// A part that the report lacks leaves its columns as they were, so the caller passes a fresh
// sample rather than one that holds older readings.
void sample_metrics_from_report(HealthSample& sample, const HealthReport& report) {
  if (report.cpu) {
    sample.cpu_percent = report.cpu->utilization_percent;
    sample.cpu_sample_ms = saturated(report.cpu->sample_ms);
    // The count is dereferenced, so it is assigned only when the report has one; otherwise the
    // sample keeps the value it came with.
    if (report.cpu->logical_cpus) sample.cpu_count = *report.cpu->logical_cpus;
    sample.load1 = report.cpu->load1;
    sample.load5 = report.cpu->load5;
    sample.load15 = report.cpu->load15;
  }
  if (report.memory) {
    sample.mem_total = saturated(report.memory->total);
    sample.mem_used = saturated(report.memory->used);
    sample.mem_available = saturated(report.memory->available);
    sample.mem_percent = report.memory->percent_used;
    sample.swap_total = saturated(report.memory->swap_total);
    sample.swap_used = saturated(report.memory->swap_used);
  }
  if (report.root) {
    sample.root_total = saturated(report.root->total);
    sample.root_used = saturated(report.root->used);
    sample.root_available = saturated(report.root->available);
    sample.root_percent = report.root->percent_used;
  }
  // The host part is not optional, so this runs even for a report without CPU, memory and root.
  sample.uptime_seconds = saturated(report.host.uptime_seconds);
}

// A cancelled outcome matches none of the branches and would come back as a bare new sample with
// the default connectivity state `error`. Callers must therefore sort it out before they store
// anything.
CheckRecords build_check_records(const CheckOutcome& outcome, const std::optional<Evaluation>& evaluation,
                                 const std::string& run_id, const std::string& server_id, bool is_demo) {
  CheckRecords records{new_health_sample(run_id, server_id, is_demo), std::nullopt, {}};
  HealthSample& sample = records.sample;
  const auto to_i64 = [](std::uint64_t value) { return saturated(value); };

  if (const auto* collected = std::get_if<CheckOutcome::Collected>(&outcome.value)) {
    sample.successful = true;
    // The status column is copied from the evaluation, so the two cannot disagree. A collected
    // outcome passed without an evaluation gets the empty one.
    sample.evaluation = evaluation.value_or(empty_evaluation());
    sample.status = sample.evaluation.status;
    sample.duration_ms = to_i64(collected->duration_ms);
    sample.ssh_latency_ms = saturated(collected->ssh_latency_ms);
    sample_metrics_from_report(sample, collected->report);
    sample.report = collected->report;
    records.connectivity = {ConnectivityState::connected, sample.ssh_latency_ms, std::nullopt, HostKeyState::trusted};
  } else if (const auto* collector = std::get_if<CheckOutcome::CollectorFailed>(&outcome.value)) {
    // The connection worked and only the reading failed, so the health is unknown rather than
    // unreachable, and connectivity below is still recorded as connected with its latency.
    sample.status = HealthStatus::unknown;
    sample.duration_ms = to_i64(collector->duration_ms);
    sample.ssh_latency_ms = saturated(collector->ssh_latency_ms);
    const std::string_view kind = kCheckFailureWords.word(collector->kind);
    sample.evaluation = failed_check_evaluation(HealthStatus::unknown, kind, collector->message);
    // The word is a view, so the error pair takes a string copy of it.
    records.error = std::pair{std::string(kind), collector->message};
    records.connectivity = {ConnectivityState::connected, sample.ssh_latency_ms, std::nullopt, HostKeyState::trusted};
  } else if (const auto* failed = std::get_if<CheckOutcome::ConnectionFailed>(&outcome.value)) {
    // Either sign is enough: the kind or the connectivity state. Variants are equal only when they
    // hold the same alternative, so an ssh kind with the same underlying number does not count as
    // a configuration failure.
    const bool configuration = failed->kind == ConnectionFailureKind(CheckFailureKind::configuration) ||
                               failed->state == ConnectivityState::unsupported_configuration;
    const std::string_view kind = failure_kind_word(failed->kind);
    // A configuration failure says nothing about whether the server answers, so only the other
    // failures make it unreachable.
    sample.status = configuration ? HealthStatus::unknown : HealthStatus::unreachable;
    sample.duration_ms = to_i64(failed->duration_ms);
    sample.evaluation = failed_check_evaluation(sample.status, kind, failed->message);
    // The error row gets the long detail with hint and ssh text; the evaluation and the
    // connectivity's last error carry the bare message.
    records.error = std::pair{std::string(kind), connection_failure_detail(*failed)};
    // Left empty unless ssh's verdict was about the host key itself. A timeout, for example,
    // proves nothing about the key and must not overwrite what is stored.
    std::optional<HostKeyState> host_key;
    if (!configuration && failed->state == ConnectivityState::host_key_unknown) host_key = HostKeyState::untrusted;
    if (!configuration && failed->state == ConnectivityState::host_key_mismatch) host_key = HostKeyState::mismatch;
    records.connectivity = {failed->state, std::nullopt, failed->message, host_key};
  }
  return records;
}

// Success has two values here, so a caller must look at the result as well as check for an error:
// server_removed means that nothing was written.
Result<AttemptStored> persist_check_result(Database& db, const CheckRecords& records) {
  return db.step([&](Connection& c) -> Result<AttemptStored> {
    // Asked under the same lock as the inserts, so a removal cannot come between.
    if (!CVN_TRY(server_exists(c, records.sample.server_id))) return AttemptStored::server_removed;
    CVN_TRY(insert_health_sample(c, records.sample, records.error));
    const ConnectivityUpdate& update = records.connectivity;
    CVN_TRY(record_connectivity_result(c, records.sample.server_id, update.state, update.latency_ms, update.last_error,
                                       update.host_key));
    return AttemptStored::stored;
  });
}

Result<AttemptStored> persist_unstored_reason(Database& db, const CheckRecords& records, const std::string& why) {
  // A failure of the attempt's own explains more than the refused write, so it wins. A collected
  // reading has no error of its own and is recorded as "storage_failed" with `why`.
  const auto reason =
      records.error.value_or(std::pair{std::string(kCheckFailureWords.word(CheckFailureKind::storage_failed)), why});
  return db.step([&](Connection& c) -> Result<AttemptStored> {
    // Asked again because this is a separate database step, and the server may have been removed
    // since the first attempt to store.
    if (!CVN_TRY(server_exists(c, records.sample.server_id))) return AttemptStored::server_removed;
    CVN_TRY(insert_health_error(c, records.sample, reason));
    return AttemptStored::stored;
  });
}

// The counters are handed over as totals, as at the start and the end of a run, not as the change
// made by one check.
Result<void> record_run_counts(Database& db, const std::string& run_id, const RunCounters& counters) {
  return db.step([&](Connection& c) { return update_health_run_counts(c, run_id, counters); });
}

}  // namespace corvane
