#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "util/owned_threads.h"

namespace corvane {

// Runs jobs on at most `max_workers` threads, first given first started; jobs beyond the bound
// wait in that order. Threads start when jobs come and end when none is left, so an idle pool
// runs none. Safe to use from any thread. The pool's end waits for the jobs queued and running.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, which must not throw (one that does ends, and the thread goes on). Fails with
  // the system's reason only when there is no memory to queue it, or when no worker runs and
  // none could be started: the job was then dropped, not run.
  std::expected<void, std::string> submit(std::move_only_function<void()> job);

  // Waits for the workers until `deadline`, joining those that have ended; whether none is left.
  // Jobs given meanwhile still run.
  bool wait_for_workers(std::chrono::steady_clock::time_point deadline) const;

  std::size_t max_workers() const;
  // Threads running now.
  std::size_t workers() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  // Last, so that it joins the workers before anything else of the pool goes. Waiting for them
  // changes nothing the pool holds.
  mutable OwnedThreads threads_;
};

}  // namespace corvane
