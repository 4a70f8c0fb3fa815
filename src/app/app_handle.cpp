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

}  // namespace corvane
