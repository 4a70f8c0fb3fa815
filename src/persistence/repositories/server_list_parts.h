#pragma once

// What the server list's two readers share: the accounts' labels and each server's newest
// attempt, success and error, summed up as the list shows them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "persistence/connection.h"
#include "persistence/repositories/server_list.h"
#include "records/health_sample.h"
#include "util/json_writer.h"

namespace corvane {

struct AccountLabel {
  std::string name;
  std::optional<std::string> color;
};

inline constexpr std::string_view kAccountLabels = "SELECT id, display_name, color FROM dizoz_accounts";
// The account name of a server whose account is not stored.
inline constexpr std::string_view kUnknownAccount = "Unknown";

Result<std::unordered_map<std::string, AccountLabel>> fetch_account_labels(Connection& c);

// The health statements read the newest rows of the servers whose ids make up a JSON array, one
// run of the list at a time; bound as ?1, or every server's for the statements on their own.
inline constexpr std::string_view kBoundIds = "?1";
inline constexpr std::string_view kEveryId = "(SELECT json_group_array(id) FROM servers)";

std::string latest_attempts_query(std::string_view ids);
std::string latest_successes_query(std::string_view ids);
std::string latest_errors_query(std::string_view ids);

// The most servers whose newest samples one statement reads for the whole list, so that what
// the rows are read into stays a few MB on any fleet.
inline constexpr std::size_t kLargestRun = 2000;

// What a list entry shows of a server's newest attempt or success. Every column is read with the
// checks of the sample reader, so a value that would fail it fails the list too, but only what
// the entry shows is kept.
struct SampleFacts {
  std::string id;
  std::string sampled_at;
  bool successful = false;
  HealthStatus status = HealthStatus::unknown;
  std::string summary;
  // The sample's figures, in the members the entry shows them in.
  ServerHealthSummary figures;
};

// The newest rows of the servers in `ids`, each in the slot of its server's place there.
template <typename T>
using Slots = std::vector<std::optional<T>>;

Result<Slots<SampleFacts>> fetch_latest_attempts(Connection& c, const std::string& ids, std::size_t servers);
Result<Slots<SampleFacts>> fetch_latest_successes(Connection& c, const std::string& ids, std::size_t servers);
Result<Slots<HealthError>> fetch_latest_errors(Connection& c, const std::string& ids, std::size_t servers);

template <typename T>
const T* slot(const Slots<T>& slots, std::size_t i) {
  return slots[i] ? &*slots[i] : nullptr;
}

// A success whose time cannot be read is stale too: nothing says it is recent.
bool stale_since(std::string_view sampled_at, UtcTime now, std::chrono::seconds limit);
std::chrono::seconds stale_limit(std::uint32_t stale_after_hours);

ServerHealthSummary summarize(const SampleFacts* attempt, const SampleFacts* success, const HealthError* error,
                              bool has_ssh, UtcTime now, std::chrono::seconds limit);
void write_health_summary(JsonWriter& w, const ServerHealthSummary& h);

}  // namespace corvane
