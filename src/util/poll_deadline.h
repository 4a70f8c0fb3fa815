#pragma once

#include <chrono>

namespace corvane {

// Milliseconds for poll(2) until `deadline`: 0 once it has passed, rounded up so that a wake-up
// never comes early, and at most INT_MAX.
int poll_timeout_until(std::chrono::steady_clock::time_point deadline);

}  // namespace corvane
