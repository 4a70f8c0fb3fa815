#include "util/ticket_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace corvane {
namespace {

TEST(TicketLock, WaitersGetTheLockInTheOrderTheyAsked) {
  TicketLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  constexpr int kWaiters = 6;
  {
    std::vector<std::jthread> waiters;
    lock.lock();
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        std::lock_guard hold(lock);
        std::lock_guard record(order_mutex);
        order.push_back(i);
      });
      // The next one starts only once this one is queued; on a failure the lock is still let go.
      if (!testing::eventually([&] { return lock.waiting() == static_cast<std::uint64_t>(i + 1); })) {
        ADD_FAILURE() << "waiter " << i << " never queued";
        break;
      }
    }
    lock.unlock();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lock.waiting(), 0u);
  // Free again.
  std::unique_lock again(lock);
  EXPECT_TRUE(again.owns_lock());
}

}  // namespace
}  // namespace corvane
