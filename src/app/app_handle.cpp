#include "app/app_handle.h"

namespace corvane {

void AppHandle::register_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (!state_) state_ = std::move(state);
}

std::shared_ptr<AppState> AppHandle::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void AppHandle::command_started() {
  std::lock_guard lock(commands_mutex_);
  ++running_commands_;
}

void AppHandle::command_finished() {
  std::lock_guard lock(commands_mutex_);
  if (--running_commands_ == 0) commands_done_.notify_all();
}

void AppHandle::wait_for_commands() {
  std::unique_lock lock(commands_mutex_);
  commands_done_.wait(lock, [this] { return running_commands_ == 0; });
}

}  // namespace corvane
