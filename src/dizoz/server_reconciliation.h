#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "dizoz/dizoz_records.h"
#include "records/sync_records.h"

namespace corvane {

class Database;

using SlugSet = std::unordered_set<std::string>;

// What one sync read of an account, to be written into its stored servers.
struct ReconcileInput {
  std::string account_id;
  // In organization order; `sites` already filled.
  std::span<const DizozServer> servers;
  // Every time the step writes.
  std::string reconciled_at;
  // Organizations whose server list was read in full.
  SlugSet complete_slugs;
  // Every organization of the organization list.
  SlugSet listed_slugs;
  bool organization_list_read = false;
};

// One transaction: inserts new servers, updates known ones (restoring missing ones), and marks
// active servers missing where the sync knows they are gone. All or nothing. The counts come
// back with `organizations` left 0.
Result<SyncCounts> reconcile_servers(Database& db, const ReconcileInput& input);

// Pairwise equality of two lists of the same length.
bool string_lists_equal(std::span<const std::string> a, std::span<const std::string> b);
bool site_summaries_equal(std::span<const SiteSummary> a, std::span<const SiteSummary> b);

}  // namespace corvane
