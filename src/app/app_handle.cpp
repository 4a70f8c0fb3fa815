/*
 * Keeps the registered state under one mutex and the per-lane counts of commands in progress under
 * another. Each finished command wakes the waiters, which check those counts again; waiting for
 * the pools' threads uses no count.
 */
#include "app/app_handle.h"

#include <numeric>

namespace corvane {

void AppHandle::register_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> AppHandle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void AppHandle::command_started(CommandLane lane) {
  std::lock_guard lock(commands_mutex_);
  ++running_[index(lane)];
}

void AppHandle::command_finished(CommandLane lane) {
  std::lock_guard lock(commands_mutex_);
  // Unsigned, so a finish without its start would wrap round.
  --running_[index(lane)];
  commands_done_.notify_all();
}

// The caller holds commands_mutex_.
std::size_t AppHandle::running_locked() const { return std::accumulate(running_.begin(), running_.end(), 0uz); }

bool AppHandle::wait_for_commands(std::chrono::steady_clock::time_point outside_deadline) {
  std::unique_lock lock(commands_mutex_);
  const auto only_outside_left = [this] {
    for (std::size_t lane = 0; lane < kCommandLanes; ++lane) {
      if (!waits_outside(static_cast<CommandLane>(lane)) && running_[lane] != 0) return false;
    }
    return true;
  };
  commands_done_.wait_until(lock, outside_deadline, [this] { return running_locked() == 0; });
  // No deadline here: with one ssh command left this passes at once and the result is false, but a
  // local one holds it.
  commands_done_.wait(lock, only_outside_left);
  return running_locked() == 0;
}

bool AppHandle::wait_for_all_commands(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(commands_mutex_);
  return commands_done_.wait_until(lock, deadline, [this] { return running_locked() == 0; });
}

bool AppHandle::wait_for_command_threads(std::chrono::steady_clock::time_point deadline) const {
  bool none_left = true;
  // The pool comes before `&&`, so one failure doesn't skip the later pools.
  for (const WorkerPool& pool : pools_) none_left = pool.wait_for_workers(deadline) && none_left;
  return none_left;
}

}  // namespace corvane
