#include "util/poll_deadline.h"

#include <gtest/gtest.h>

#include <climits>

namespace corvane {
namespace {

using namespace std::chrono;

TEST(PollTimeoutUntil, PassedNowAndFarDeadlines) {
  EXPECT_EQ(poll_timeout_until(steady_clock::now() - seconds(1)), 0);
  EXPECT_EQ(poll_timeout_until(steady_clock::time_point::min()), 0);
  EXPECT_EQ(poll_timeout_until(steady_clock::now() + days(100)), INT_MAX);
  EXPECT_EQ(poll_timeout_until(steady_clock::time_point::max()), INT_MAX);
}

// A part of a millisecond counts as a whole one: poll never wakes before the deadline.
TEST(PollTimeoutUntil, RoundsUp) {
  const auto deadline = steady_clock::now() + microseconds(1500);
  const int timeout = poll_timeout_until(deadline);
  EXPECT_GE(steady_clock::now() + milliseconds(timeout), deadline);
  EXPECT_LE(timeout, 2);
}

}  // namespace
}  // namespace corvane
