#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/json_writer.h"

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

// The outcome of one account's sync as the commands answer it.
struct AccountSyncResult {
  std::string account_id;
  std::string account_name;
  std::string status;  // success, partial, failed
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
