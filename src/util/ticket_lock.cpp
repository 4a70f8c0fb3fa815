#include "util/ticket_lock.h"

namespace corvane {

void TicketLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
}

void TicketLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    ++now_serving_;
  }
  // Every waiter checks its own ticket; only the next one proceeds.
  turn_changed_.notify_all();
}

std::uint64_t TicketLock::waiting() const {
  std::lock_guard guard(mutex_);
  // The ticket being served is the holder's, when there is one.
  const std::uint64_t unserved = next_ticket_ - now_serving_;
  return unserved == 0 ? 0 : unserved - 1;
}

}  // namespace corvane
