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
// hold a thread while they wait on something outside never hold up those that do not, and work
// that waits on one kind of thing outside never holds up work that waits on another.
enum class CommandLane {
  // Stops and cancels: answered at once, whatever waits in the other lanes.
  control,
  // Work on the database, the program's own state and its arguments only.
  local,
  // Live views' starts: `ssh -G` and a thread of their own, never behind tests and scans.
  live_start,
  // Work that waits on ssh, ssh-keyscan or a terminal: connection tests, host keys, aliases.
  ssh,
  // Work that waits on the Dizoz service (and the keyring on the way).
  dizoz,
  // Work that waits on the keyring alone.
  keyring,
};
inline constexpr std::size_t kCommandLanes = 6;

// Whether the lane's commands wait on something outside the program, which may take long.
constexpr bool waits_outside(CommandLane lane) { return lane != CommandLane::control && lane != CommandLane::local; }

// What the front door hands the core: its Shell and the registry that holds the one AppState
// once the set-up has registered it. Safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  // Threads per lane; more commands than this wait their turn in their lane, in arrival order.
  // Local work mostly waits for the one database lock, so more threads would only queue there.
  static constexpr std::size_t kControlWorkers = 2;
  static constexpr std::size_t kLocalWorkers = 8;
  static constexpr std::size_t kLiveStartWorkers = 4;
  static constexpr std::size_t kSshWorkers = 16;
  static constexpr std::size_t kDizozWorkers = 16;
  static constexpr std::size_t kKeyringWorkers = 4;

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
  // Waits for every command of the lanes that wait on nothing outside, and for the others until
  // `outside_deadline`; whether none is left.
  bool wait_for_commands(std::chrono::steady_clock::time_point outside_deadline);
  // Waits for every command until `deadline`; whether none is left.
  bool wait_for_all_commands(std::chrono::steady_clock::time_point deadline);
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
  std::array<WorkerPool, kCommandLanes> pools_{WorkerPool(kControlWorkers),   WorkerPool(kLocalWorkers),
                                               WorkerPool(kLiveStartWorkers), WorkerPool(kSshWorkers),
                                               WorkerPool(kDizozWorkers),     WorkerPool(kKeyringWorkers)};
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
