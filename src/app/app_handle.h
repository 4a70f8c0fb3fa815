#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/shell.h"
#include "util/worker_pool.h"

namespace corvane {

struct AppState;

// Where a command waits for a thread. Each lane has its own bounded workers, so commands that
// hold a thread while they wait on something outside never hold up those that do not.
enum class CommandLane {
  // Stops and cancels: answered at once, whatever waits in the other lanes.
  control,
  // Work on the database and the program's own state only.
  local,
  // Work that waits on the network, a server, the keyring or another program.
  outside,
};
inline constexpr std::size_t kCommandLanes = 3;

// What the front door hands the core: its Shell and the registry that holds the one AppState
// once the set-up has registered it. Safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  // Threads per lane; more commands than this wait their turn in their lane, in arrival order.
  // Local work mostly waits for the one database lock, so more threads would only queue there.
  static constexpr std::size_t kControlWorkers = 2;
  static constexpr std::size_t kLocalWorkers = 8;
  static constexpr std::size_t kOutsideWorkers = 16;

  Shell& shell() const { return *shell_; }
  WorkerPool& command_pool(CommandLane lane) { return pools_[index(lane)]; }
  std::shared_ptr<Shell> shared_shell() const { return shell_; }

  // The page that commands come from now: 0 until the front door's first page, then one more for
  // every page that replaced the one before (a reload, a navigation).
  std::uint64_t page() const { return page_.load(); }
  // A new page has replaced the current one; its number.
  std::uint64_t new_page() { return page_.fetch_add(1) + 1; }

  // The first registration wins; the state is never replaced afterwards.
  void register_state(std::shared_ptr<AppState> state);
  // None until the set-up has finished.
  std::shared_ptr<AppState> state() const;

  // Commands in progress, waiting or running, so an orderly end can let them settle their replies.
  void command_started(CommandLane lane);
  void command_finished(CommandLane lane);
  void wait_for_commands();
  // Waits for every command of the control and local lanes, and for those of the outside lane
  // until `outside_deadline`; whether none is left.
  bool wait_for_commands(std::chrono::steady_clock::time_point outside_deadline);
  // At the program's end: waits for the threads of every lane until `deadline`; whether none is left.
  bool wait_for_command_threads(std::chrono::steady_clock::time_point deadline) const;

 private:
  static constexpr std::size_t index(CommandLane lane) { return static_cast<std::size_t>(lane); }
  std::size_t running_locked() const;

  std::shared_ptr<Shell> shell_;
  std::atomic<std::uint64_t> page_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::mutex commands_mutex_;
  std::condition_variable commands_done_;
  std::array<std::size_t, kCommandLanes> running_{};
  std::array<WorkerPool, kCommandLanes> pools_{WorkerPool(kControlWorkers), WorkerPool(kLocalWorkers),
                                               WorkerPool(kOutsideWorkers)};
};

// One command counted from command_started to command_finished, whatever way it ends.
class RunningCommand {
 public:
  RunningCommand(std::shared_ptr<AppHandle> app, CommandLane lane) : app_(std::move(app)), lane_(lane) {
    app_->command_started(lane_);
  }
  RunningCommand(RunningCommand&&) noexcept = default;
  RunningCommand& operator=(RunningCommand&&) = delete;
  ~RunningCommand() {
    if (app_) app_->command_finished(lane_);
  }

 private:
  std::shared_ptr<AppHandle> app_;
  CommandLane lane_;
};

}  // namespace corvane
