#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "persistence/db.h"
#include "records/sync_records.h"

namespace corvane {

// A new row of dizoz_sync_runs with status running and no end.
Result<void> insert_sync_run(Database& db, std::string_view run_id, std::string_view account_id,
                             std::string_view started_at);

// What a sync that got to its end writes.
struct SyncFinish {
  std::string account_id;
  std::string run_id;
  SyncOutcome status = SyncOutcome::success;
  std::optional<std::string> error;
  // The reconciliation time: the account's last sync.
  std::string synced_at;
  SyncCounts counts;
  bool authentication_failed = false;
};

// One step, three statements each committed alone, stopping at the first failure: the account's
// last-sync columns, the run row, then the account's status. An account disconnected while the
// sync ran keeps "disconnected": its token is gone, so "active" would be false.
// An account removed meanwhile fails with "Company account not found.".
Result<void> finish_sync_run(Database& db, const SyncFinish& finish);

// A sync that failed after its row was written: the row ends "failed" with the reason. A
// row already ended is left alone.
Result<void> end_failed_sync_run(Database& db, std::string_view run_id, std::string_view error);

// Whether the account's row is still there.
Result<bool> account_exists(Database& db, std::string_view account_id);

}  // namespace corvane
