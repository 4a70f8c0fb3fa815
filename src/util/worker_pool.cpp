#include "util/worker_pool.h"

#include <deque>
#include <mutex>
#include <new>

namespace corvane {

struct WorkerPool::Shared {
  const std::size_t max_workers;
  mutable std::mutex mutex;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t workers = 0;

  explicit Shared(std::size_t max) : max_workers(max == 0 ? 1 : max) {}

  static void work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    while (!shared->queue.empty()) {
      std::move_only_function<void()> job = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job must not throw; one that does still leaves this thread to the jobs behind it.
      }
      // The job's captures go before the next job starts, not when the thread ends.
      job = nullptr;
      lock.lock();
    }
    --shared->workers;
  }
};

WorkerPool::WorkerPool(std::size_t max_workers) : shared_(std::make_shared<Shared>(max_workers)) {}

std::expected<void, std::string> WorkerPool::submit(std::move_only_function<void()> job) {
  // A refused job goes after the lock: what it owns may take locks of its own as it goes.
  std::move_only_function<void()> refused;
  std::lock_guard lock(shared_->mutex);
  try {
    shared_->queue.push_back(std::move(job));
  } catch (const std::bad_alloc& fault) {
    return std::unexpected(std::string(fault.what()));
  }
  if (shared_->workers >= shared_->max_workers) return {};
  try {
    // The worker waits for this lock before it looks at the queue.
    threads_.start([shared = shared_](std::stop_token) { Shared::work(shared); });
    ++shared_->workers;
  } catch (const std::exception& fault) {
    // No thread (std::system_error) or no memory for its start (std::bad_alloc).
    // A running worker will come to the job; with none, nothing ever would.
    if (shared_->workers == 0) {
      refused = std::move(shared_->queue.back());
      shared_->queue.pop_back();
      return std::unexpected(std::string(fault.what()));
    }
  }
  return {};
}

bool WorkerPool::wait_for_workers(std::chrono::steady_clock::time_point deadline) const {
  return threads_.stop_and_join(deadline);
}

std::size_t WorkerPool::max_workers() const { return shared_->max_workers; }

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->workers;
}

}  // namespace corvane
