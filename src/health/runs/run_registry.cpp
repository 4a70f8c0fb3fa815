/*
 * Maps each run under way to its stop source, so that a user or the program's exit can stop it
 * from another thread.
 */
#include "health/runs/run_registry.h"

namespace corvane {

std::stop_token RunRegistry::register_run(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  // An id registered twice keeps its first entry, so both callers share one stop state.
  auto [entry, inserted] = runs_.try_emplace(run_id);
  // A run that registers after the shutdown began gets a token that is already stopped.
  if (shutting_down_) entry->second.source.request_stop();
  return entry->second.source.get_token();
}

void RunRegistry::unregister_run(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  runs_.erase(run_id);
}

bool RunRegistry::cancel_run(std::string_view run_id) {
  std::lock_guard lock(mutex_);
  const auto it = runs_.find(run_id);
  if (it == runs_.end()) return false;
  // Marked before the stop and under the same lock, so a task that sees the stop also finds whose
  // it was.
  it->second.cancelled_by_user = true;
  it->second.source.request_stop();
  return true;
}

bool RunRegistry::cancelled_by_user(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  const auto it = runs_.find(run_id);
  return it != runs_.end() && it->second.cancelled_by_user;
}

void RunRegistry::shut_down() {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  // The user's mark is left alone, which is how a run tells an exit from a cancellation.
  for (auto& [id, entry] : runs_) entry.source.request_stop();
}

bool RunRegistry::shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

bool RunRegistry::is_registered(std::string_view run_id) const {
  std::lock_guard lock(mutex_);
  return runs_.contains(run_id);
}

}  // namespace corvane
