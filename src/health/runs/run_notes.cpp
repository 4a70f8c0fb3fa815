/*
 * Remembers, for this session, what a run's row could not be made to say. Notes are keyed by run
 * id; as_known lays them over a row that was read from the database, and store_unstored_endings
 * tries the missing ends again. The mutex guards only the map and is not held during database
 * work.
 */
#include "health/runs/run_notes.h"

#include <vector>

#include "core/logging.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"

namespace corvane {

void RunNotes::note_storage_error(const std::string& run_id, const std::string& message) {
  std::lock_guard lock(mutex_);
  auto& note = notes_[run_id];
  // The first reason stays; later ones are often only its consequences.
  if (!note.storage_error) note.storage_error = message;
}

std::optional<std::string> RunNotes::storage_error(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  const auto it = notes_.find(run_id);
  return it == notes_.end() ? std::nullopt : it->second.storage_error;
}

void RunNotes::note_unstored_ending(HealthRun ending) {
  std::lock_guard lock(mutex_);
  auto& note = notes_[ending.id];
  // Must come before the move below, which empties `ending`. A reason noted earlier is kept.
  if (!note.storage_error) note.storage_error = ending.storage_error;
  note.unstored_ending = std::move(ending);
}

HealthRun RunNotes::as_known(HealthRun row) const {
  std::lock_guard lock(mutex_);
  const auto it = notes_.find(row.id);
  if (it == notes_.end()) return row;
  // Only a row still running is replaced; one that has reached another status in the database is
  // taken at its word.
  if (it->second.unstored_ending && row.status == RunStatus::running) row = *it->second.unstored_ending;
  // Set after the replacement, which would otherwise overwrite it.
  row.storage_error = it->second.storage_error;
  return row;
}

bool RunNotes::has_unstored_ending(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  const auto it = notes_.find(run_id);
  return it != notes_.end() && it->second.unstored_ending;
}

void RunNotes::store_unstored_endings(Database& db) {
  std::vector<HealthRun> pending;
  {
    // The endings are copied out so that the writes below run without the lock and readers need
    // not wait for the database.
    std::lock_guard lock(mutex_);
    for (const auto& [id, note] : notes_) {
      if (note.unstored_ending) pending.push_back(*note.unstored_ending);
    }
  }
  for (const HealthRun& ending : pending) {
    auto stored = db.step([&](Connection& c) -> Result<void> {
      return c.transaction([&](Connection& tx) -> Result<void> {
        CVN_TRY(update_health_run_counts(tx, ending.id, ending.completed, ending.succeeded, ending.failed,
                                         ending.cancelled, ending.skipped));
        // An ending is made by the run itself, so its status is always one of the statuses.
        return finish_health_run(tx, ending.id, ending.status.known().value(),
                                 ending.finished_at.value_or(ending.started_at));
      });
    });
    if (!stored) continue;
    log_event(LogLevel::info, "corvane_lib::health::scheduler", "stored the end of a health run late",
              {LogField::display("run_id", ending.id)});
    // Looked up again because the lock was released meanwhile. Only the ending is cleared; the
    // storage error stays, since readings may still be missing from the run.
    std::lock_guard lock(mutex_);
    if (const auto it = notes_.find(ending.id); it != notes_.end()) it->second.unstored_ending.reset();
  }
}

}  // namespace corvane
