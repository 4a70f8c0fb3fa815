#include "util/ticket_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace corvane {
namespace {

// Turns come in ticket order, whatever order the tickets are handed in; a ticket given up
// passes its turn on, and each turn starts only once the hold before it is let go.
TEST(TicketLock, TurnsComeInTheOrderTicketsWereTaken) {
  TicketLock lock;
  std::vector<int> order;
  std::vector<std::optional<TicketLock::Hold>> holds(4);
  auto t0 = lock.take_ticket();
  auto t1 = lock.take_ticket();
  auto t2 = lock.take_ticket();
  auto t3 = lock.take_ticket();
  EXPECT_EQ(lock.waiting(), 4u);
  const auto record = [&](int i) {
    return [&, i](TicketLock::Hold hold) {
      order.push_back(i);
      holds[i].emplace(std::move(hold));
    };
  };
  lock.when_served(std::move(t3), record(3));
  lock.when_served(std::move(t1), record(1));
  EXPECT_TRUE(order.empty());
  lock.when_served(std::move(t0), record(0));
  EXPECT_EQ(order, std::vector<int>{0});
  { const auto given_up = std::move(t2); }
  EXPECT_EQ(order, std::vector<int>{0});
  holds[0].reset();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  holds[1].reset();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(lock.waiting(), 0u);
  holds[3].reset();
  // Free again: the next ticket is served as soon as it is handed in.
  lock.when_served(lock.take_ticket(), record(2));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 2}));
}

// A start that throws lets its turn go: the tickets behind it are still served.
TEST(TicketLock, AStartThatThrowsDoesNotStopTheLine) {
  TicketLock lock;
  auto failing = lock.take_ticket();
  auto next = lock.take_ticket();
  std::optional<TicketLock::Hold> held;
  lock.when_served(std::move(next), [&](TicketLock::Hold hold) { held.emplace(std::move(hold)); });
  lock.when_served(std::move(failing), [](TicketLock::Hold) { throw std::runtime_error("no room"); });
  EXPECT_TRUE(held.has_value());
  held.reset();
  EXPECT_EQ(lock.waiting(), 0u);
  bool served = false;
  lock.when_served(lock.take_ticket(), [&](TicketLock::Hold) { served = true; });
  EXPECT_TRUE(served);
}

// Starts that let go of the lock at once are served one after another, not one inside another,
// and a hold let go on another thread serves the next ticket there.
TEST(TicketLock, ALongLineOfQuickTurnsAndHoldsLetGoElsewhere) {
  TicketLock lock;
  constexpr int kTurns = 100'000;
  std::vector<TicketLock::Ticket> tickets;
  tickets.reserve(kTurns);
  for (int i = 0; i < kTurns; ++i) tickets.push_back(lock.take_ticket());
  std::vector<int> order;
  auto blocker = lock.take_ticket();
  std::optional<TicketLock::Hold> first;
  {
    auto front = std::move(tickets.front());
    lock.when_served(std::move(front), [&](TicketLock::Hold hold) { first.emplace(std::move(hold)); });
  }
  for (int i = 1; i < kTurns; ++i) {
    lock.when_served(std::move(tickets[i]), [&order, i](TicketLock::Hold) { order.push_back(i); });
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(order.empty());
  std::jthread([hold = std::move(*first)]() mutable { const auto released = std::move(hold); }).join();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTurns - 1));
  for (int i = 1; i < kTurns; ++i) ASSERT_EQ(order[i - 1], i);

  std::mutex mutex;
  std::optional<std::thread::id> served_on;
  lock.when_served(std::move(blocker), [&](TicketLock::Hold hold) {
    std::lock_guard guard(mutex);
    served_on = std::this_thread::get_id();
    (void)hold;
  });
  std::lock_guard guard(mutex);
  EXPECT_EQ(served_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane
