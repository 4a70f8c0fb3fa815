#include "health/runs/scheduler.h"

#include "core/logging.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"

namespace corvane {

std::stop_token HealthScheduler::register_run(const std::string& run_id) {
  std::lock_guard lock(runs_mutex_);
  auto [entry, inserted] = runs_.try_emplace(run_id);
  if (shutting_down_) entry->second.source.request_stop();
  return entry->second.source.get_token();
}

void HealthScheduler::unregister_run(const std::string& run_id) {
  std::lock_guard lock(runs_mutex_);
  runs_.erase(run_id);
}

bool HealthScheduler::cancel_run(std::string_view run_id) {
  std::lock_guard lock(runs_mutex_);
  const auto it = runs_.find(run_id);
  if (it == runs_.end()) return false;
  it->second.cancelled_by_user = true;
  it->second.source.request_stop();
  return true;
}

bool HealthScheduler::cancelled_by_user(std::string_view run_id) const {
  std::lock_guard lock(runs_mutex_);
  const auto it = runs_.find(run_id);
  return it != runs_.end() && it->second.cancelled_by_user;
}

void HealthScheduler::shut_down() {
  std::lock_guard lock(runs_mutex_);
  shutting_down_ = true;
  for (auto& [id, entry] : runs_) entry.source.request_stop();
}

bool HealthScheduler::shutting_down() const {
  std::lock_guard lock(runs_mutex_);
  return shutting_down_;
}

bool HealthScheduler::wait_for_runs(std::chrono::steady_clock::time_point deadline) {
  return run_threads_.stop_and_join(deadline);
}

bool HealthScheduler::is_registered(std::string_view run_id) const {
  std::lock_guard lock(runs_mutex_);
  return runs_.contains(run_id);
}

void HealthScheduler::note_storage_error(const std::string& run_id, const std::string& message) {
  std::lock_guard lock(notes_mutex_);
  auto& note = notes_[run_id];
  if (!note.storage_error) note.storage_error = message;
}

std::optional<std::string> HealthScheduler::storage_error(std::string_view run_id) const {
  std::lock_guard lock(notes_mutex_);
  const auto it = notes_.find(run_id);
  return it == notes_.end() ? std::nullopt : it->second.storage_error;
}

void HealthScheduler::note_unstored_ending(HealthRun ending) {
  std::lock_guard lock(notes_mutex_);
  auto& note = notes_[ending.id];
  if (!note.storage_error) note.storage_error = ending.storage_error;
  note.unstored_ending = std::move(ending);
}

HealthRun HealthScheduler::as_known(HealthRun row) const {
  std::lock_guard lock(notes_mutex_);
  const auto it = notes_.find(row.id);
  if (it == notes_.end()) return row;
  if (it->second.unstored_ending && row.status == RunStatus::running) row = *it->second.unstored_ending;
  row.storage_error = it->second.storage_error;
  return row;
}

bool HealthScheduler::has_unstored_ending(std::string_view run_id) const {
  std::lock_guard lock(notes_mutex_);
  const auto it = notes_.find(run_id);
  return it != notes_.end() && it->second.unstored_ending;
}

void HealthScheduler::store_unstored_endings() {
  std::vector<HealthRun> pending;
  {
    std::lock_guard lock(notes_mutex_);
    for (const auto& [id, note] : notes_) {
      if (note.unstored_ending) pending.push_back(*note.unstored_ending);
    }
  }
  for (const HealthRun& ending : pending) {
    auto stored = db_->step([&](Connection& c) -> Result<void> {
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
    std::lock_guard lock(notes_mutex_);
    if (const auto it = notes_.find(ending.id); it != notes_.end()) it->second.unstored_ending.reset();
  }
}

bool HealthScheduler::claim_server(const std::string& server_id) {
  std::lock_guard lock(in_flight_mutex_);
  return in_flight_.insert(server_id).second;
}

void HealthScheduler::release_server(const std::string& server_id) {
  std::lock_guard lock(in_flight_mutex_);
  in_flight_.erase(server_id);
}

bool HealthScheduler::is_in_flight(std::string_view server_id) const {
  std::lock_guard lock(in_flight_mutex_);
  return in_flight_.contains(server_id);
}

}  // namespace corvane
