#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane {

// A mutual-exclusion lock that waiters get in the order they asked for it. Use it with
// std::unique_lock or std::lock_guard.
class TicketLock {
 public:
  TicketLock() = default;
  TicketLock(const TicketLock&) = delete;
  TicketLock& operator=(const TicketLock&) = delete;

  void lock();
  void unlock();
  // Threads waiting for their turn now.
  std::uint64_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

}  // namespace corvane
