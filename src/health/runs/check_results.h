#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "health/collector/collector_output.h"
#include "persistence/repositories/health_samples.h"
#include "records/connectivity_state.h"
#include "records/evaluation.h"
#include "records/health_report.h"
#include "records/ssh_settings.h"
#include "ssh/ssh_failure.h"
#include "util/word_table.h"

namespace corvane {

class Database;
struct RunCounters;

// The failures a check names itself; a connection that ssh refused carries ssh's own kind.
// storage_failed is a check that went well but whose reading the database refused.
enum class CheckFailureKind {
  configuration,
  ssh_unavailable,
  collector_no_output,
  collector_version,
  collector_parse,
  collector_timeout,
  storage_failed,
};
inline constexpr auto kCheckFailureWords =
    word_table<CheckFailureKind>("configuration", "ssh_unavailable", "collector_no_output", "collector_version",
                                 "collector_parse", "collector_timeout", "storage_failed");
static_assert(kCheckFailureWords.ends_with(CheckFailureKind::storage_failed));

using ConnectionFailureKind = std::variant<CheckFailureKind, SshFailureKind>;
// The word a failure is stored as, the health error's kind.
std::string_view failure_kind_word(const ConnectionFailureKind& kind);

// What one check found, before anything is stored.
struct CheckOutcome {
  struct Collected {
    HealthReport report;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> ssh_latency_ms;
  };
  struct ConnectionFailed {
    std::string message;
    std::string hint;
    ConnectionFailureKind kind;
    ConnectivityState state = ConnectivityState::error;
    std::string ssh_stderr;  // cleaned; may be empty
    std::uint64_t duration_ms = 0;
  };
  struct CollectorFailed {
    CheckFailureKind kind = CheckFailureKind::collector_parse;
    std::string message;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> ssh_latency_ms;
  };
  struct Cancelled {};

  std::variant<Collected, ConnectionFailed, CollectorFailed, Cancelled> value;
};

struct ConnectivityUpdate {
  ConnectivityState state = ConnectivityState::error;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::string> last_error;
  std::optional<HostKeyState> host_key;  // none keeps the stored state
};

// The stored form of one attempt: the sample, at most one error (kind, detail), the new connectivity.
struct CheckRecords {
  HealthSample sample;
  std::optional<std::pair<std::string, std::string>> error;
  ConnectivityUpdate connectivity;
};

// The failure kind of an unreadable collector output.
CheckFailureKind collector_error_kind(const CollectorParseError& error);

// `evaluation` is the report's evaluation for a collected outcome and unused otherwise. Not for
// a cancelled outcome, which stores nothing.
CheckRecords build_check_records(const CheckOutcome& outcome, const std::optional<Evaluation>& evaluation,
                                 const std::string& run_id, const std::string& server_id, bool is_demo);

// Fills the headline metric columns from the report's CPU, memory, root and host parts.
void sample_metrics_from_report(HealthSample& sample, const HealthReport& report);

// Whether an attempt's records found their server: one removed meanwhile takes nothing.
enum class AttemptStored { stored, server_removed };

// The sample and its error in one transaction, then, only if that worked, the connectivity.
Result<AttemptStored> persist_check_result(Database& db, const CheckRecords& records);
// For an attempt whose sample the database refused: one error row without a sample, so that the
// run keeps why it counts the check as failed. The attempt's own failure where it had one,
// otherwise `storage_failed` with `why`.
Result<AttemptStored> persist_unstored_reason(Database& db, const CheckRecords& records, const std::string& why);
Result<void> record_run_counts(Database& db, const std::string& run_id, const RunCounters& counters);

}  // namespace corvane
