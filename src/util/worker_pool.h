#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace corvane {

// Runs jobs on at most `max_workers` threads, first given first started; jobs beyond the bound
// wait in that order. Threads start when jobs come and end when none is left, so an idle pool
// holds none. Safe to use from any thread; jobs run to their end even after the pool is gone.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, which must not throw (one that does ends, and the thread goes on). Fails with
  // the system's reason only when there is no memory to queue it, or when no worker runs and
  // none could be started: the job was then dropped, not run.
  std::expected<void, std::string> submit(std::move_only_function<void()> job);

  std::size_t max_workers() const;
  // Threads running now.
  std::size_t workers() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
