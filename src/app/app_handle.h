#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/shell.h"
#include "util/worker_pool.h"

namespace corvane {

struct AppState;

// What the front door hands the core: its Shell and the registry that holds the one AppState
// once the set-up has registered it. Safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  // Threads that commands run on; more commands than this wait their turn in arrival order.
  static constexpr std::size_t kCommandWorkers = 16;

  Shell& shell() const { return *shell_; }
  WorkerPool& command_pool() { return command_pool_; }
  std::shared_ptr<Shell> shared_shell() const { return shell_; }

  // The first registration wins; the state is never replaced afterwards.
  void register_state(std::shared_ptr<AppState> state);
  // None until the set-up has finished.
  std::shared_ptr<AppState> state() const;

  // Commands in progress, waiting or running, so an orderly end can let them settle their replies.
  void command_started();
  void command_finished();
  void wait_for_commands();

 private:
  std::shared_ptr<Shell> shell_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::mutex commands_mutex_;
  std::condition_variable commands_done_;
  std::size_t running_commands_ = 0;
  WorkerPool command_pool_{kCommandWorkers};
};

// One command counted from command_started to command_finished, whatever way it ends.
class RunningCommand {
 public:
  explicit RunningCommand(std::shared_ptr<AppHandle> app) : app_(std::move(app)) { app_->command_started(); }
  RunningCommand(RunningCommand&&) noexcept = default;
  RunningCommand& operator=(RunningCommand&&) = delete;
  ~RunningCommand() {
    if (app_) app_->command_finished();
  }

 private:
  std::shared_ptr<AppHandle> app_;
};

}  // namespace corvane
