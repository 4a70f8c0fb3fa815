/*
 * Records the course of account syncs. insert_sync_run has to come first, because both ways of
 * ending a run are updates by run id and create no row. finish_sync_run writes the outcome to the
 * run and its account, while end_failed_sync_run closes only the run.
 */
#include "persistence/repositories/sync_runs.h"

#include "persistence/repositories/accounts.h"
#include "util/time.h"

namespace corvane {

namespace {

// The authentication test goes first because such a sync may also carry the outcome failed, which
// would otherwise give the less exact error. Outcomes other than failed lead to active.
AccountStatus account_status_after(const SyncFinish& finish) {
  if (finish.authentication_failed) return AccountStatus::auth_failed;
  if (finish.status == SyncOutcome::failed) return AccountStatus::error;
  return AccountStatus::active;
}

}  // namespace

Result<void> insert_sync_run(Database& db, std::string_view run_id, std::string_view account_id,
                             std::string_view started_at) {
  return db.step([&](Connection& c) -> Result<void> {
    CVN_TRY(c.execute("INSERT INTO dizoz_sync_runs (id, account_id, started_at, status) VALUES (?1, ?2, ?3, 'running')",
                      run_id, account_id, started_at));
    return {};
  });
}

Result<void> finish_sync_run(Database& db, const SyncFinish& f) {
  return db.step([&](Connection& c) -> Result<void> {
    // For a removed account this update matches no row and still succeeds; the status query
    // further down is what notices.
    CVN_TRY(
        c.execute("UPDATE dizoz_accounts SET last_sync_at = ?2, last_sync_status = ?3, last_sync_error = ?4, "
                  "last_sync_counts = ?5, updated_at = ?2 WHERE id = ?1",
                  f.account_id, f.synced_at, kSyncOutcomeWords.word(f.status), f.error, sync_counts_to_json(f.counts)));
    // finished_at takes the current time, whereas the account's last_sync_at takes synced_at, so
    // the two can differ.
    CVN_TRY(
        c.execute("UPDATE dizoz_sync_runs SET finished_at = ?2, status = ?3, added = ?4, updated = ?5, "
                  "unchanged = ?6, marked_missing = ?7, restored = ?8, error = ?9 WHERE id = ?1",
                  f.run_id, now_rfc3339(), kSyncOutcomeWords.word(f.status), f.counts.added, f.counts.updated,
                  f.counts.unchanged, f.counts.marked_missing, f.counts.restored, f.error));
    const auto current = CVN_TRY(c.query_optional(
        "SELECT status FROM dizoz_accounts WHERE id = ?1",
        [](Row& row) { return StoredAccountStatus(row.text_view(0)); }, f.account_id));
    if (!current) return fail(company_account_not_found());
    // Only the status change is skipped; the last-sync columns and the run row have already been
    // written.
    if (*current == AccountStatus::disconnected) return {};
    return set_account_status(c, f.account_id, account_status_after(f));
  });
}

// The finished_at condition lets the first ending win. The counts of the run and the account row
// stay as they are.
Result<void> end_failed_sync_run(Database& db, std::string_view run_id, std::string_view error) {
  return db.step([&](Connection& c) -> Result<void> {
    CVN_TRY(
        c.execute("UPDATE dizoz_sync_runs SET finished_at = ?2, status = 'failed', error = ?3 WHERE id = ?1 AND "
                  "finished_at IS NULL",
                  run_id, now_rfc3339(), error));
    return {};
  });
}

// Only the presence of a row counts, not the selected 1. A failed query returns an error, not
// false.
Result<bool> account_exists(Database& db, std::string_view account_id) {
  return db.step([&](Connection& c) -> Result<bool> {
    const auto found = CVN_TRY(c.query_optional(
        "SELECT 1 FROM dizoz_accounts WHERE id = ?1", [](Row& row) { return row.i64(0); }, account_id));
    return found.has_value();
  });
}

}  // namespace corvane
