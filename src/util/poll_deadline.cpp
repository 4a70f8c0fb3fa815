/*
 * Turns a deadline into a millisecond timeout, rounded up so a wait cannot end early, zero once
 * past and capped at INT_MAX.
 */
#include "util/poll_deadline.h"

#include <algorithm>
#include <climits>

namespace corvane {

int poll_timeout_until(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace corvane
