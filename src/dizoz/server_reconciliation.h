#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "dizoz/dizoz_records.h"
#include "persistence/connection.h"
#include "persistence/repositories/servers.h"
#include "records/sync_records.h"

namespace corvane {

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

// An account's stored servers, copied while the requests still run, and where the database
// stood when they were read.
struct StoredServersAhead {
  std::string account_id;
  Connection::ChangeMark mark;
  std::vector<ServerRowCopy> rows;
};

// Reads and checks every stored row as the reconciliation itself would, in one read transaction.
Result<StoredServersAhead> read_stored_servers_ahead(Database& db, std::string_view account_id);

// One transaction: inserts new servers, updates known ones (restoring missing ones), and marks
// active servers missing where the sync knows they are gone. All or nothing. The counts come
// back with `organizations` left 0. The rows of `ahead` stand in for the transaction's own read
// of the stored servers only while the database is still as it was when they were read.
Result<SyncCounts> reconcile_servers(Database& db, const ReconcileInput& input,
                                     const StoredServersAhead* ahead = nullptr);

// Pairwise equality of two lists of the same length.
bool string_lists_equal(std::span<const std::string> a, std::span<const std::string> b);
bool site_summaries_equal(std::span<const SiteSummary> a, std::span<const SiteSummary> b);

}  // namespace corvane
