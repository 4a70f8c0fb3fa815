#pragma once

#include <memory>
#include <mutex>

#include "shell/shell.h"

namespace corvane {

struct AppState;

// What the front door hands the core: its Shell and the registry that holds the one AppState
// once the set-up has registered it. Safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  Shell& shell() const { return *shell_; }
  std::shared_ptr<Shell> shared_shell() const { return shell_; }

  // The first registration wins; the state is never replaced afterwards.
  void register_state(std::shared_ptr<AppState> state);
  // None until the set-up has finished.
  std::shared_ptr<AppState> state() const;

 private:
  std::shared_ptr<Shell> shell_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace corvane
