#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// The counters of one sync of an account.
struct SyncCounts {
  std::int64_t organizations = 0;
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  std::int64_t marked_missing = 0;
  std::int64_t restored = 0;
  std::int64_t sites_imported = 0;

  bool operator==(const SyncCounts&) const = default;
};

// One Dizoz site as it is kept with its server.
struct SiteSummary {
  std::string name;
  std::optional<std::string> status;
  std::vector<std::string> aliases;

  bool operator==(const SiteSummary&) const = default;
};

// How one account's sync ended: every request answered, some failed after the servers were read,
// or the servers could not be read.
enum class SyncOutcome { success, partial, failed };
inline constexpr auto kSyncOutcomeWords = word_table<SyncOutcome>("success", "partial", "failed");
static_assert(kSyncOutcomeWords.ends_with(SyncOutcome::failed));
// As stored: another word in the column is kept and answered as it is.
using StoredSyncOutcome = StoredWord<SyncOutcome, kSyncOutcomeWords>;

// The outcome of one account's sync as the commands answer it.
struct AccountSyncResult {
  std::string account_id;
  std::string account_name;
  SyncOutcome status = SyncOutcome::success;
  SyncCounts counts;
  std::vector<std::string> errors;  // one entry per failed Dizoz request, in order

  bool operator==(const AccountSyncResult&) const = default;
};

// {"organizations":..,"added":..,"updated":..,"unchanged":..,"markedMissing":..,"restored":..,"sitesImported":..}
// as the next value of `w`.
void write_sync_counts(JsonWriter& w, const SyncCounts& counts);
std::string sync_counts_to_json(const SyncCounts& counts);

// A JSON array of {"name","status","aliases"} objects as the next value of `w`.
void write_site_summaries(JsonWriter& w, std::span<const SiteSummary> sites);
std::string site_summaries_to_json(std::span<const SiteSummary> sites);

// {"accountId","accountName","status","counts","errors"} as the next value of `w`.
void write_account_sync_result(JsonWriter& w, const AccountSyncResult& result);

}  // namespace corvane
