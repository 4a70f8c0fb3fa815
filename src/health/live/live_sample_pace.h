#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

// Lets readings through at the script's pace: on average one per interval, with a few at once
// for lines that a slow link held back and then delivered together. A server that prints faster
// than its script would is not passed on line for line.
class LiveSamplePace {
 public:
  using Clock = std::chrono::steady_clock;

  LiveSamplePace(std::chrono::milliseconds interval, std::uint32_t burst)
      : interval_(interval), tolerance_(interval * (burst > 0 ? burst - 1 : 0)) {}

  // Whether a line that arrives at `now` may become a reading; one that may counts against the pace.
  bool admit(Clock::time_point now);

 private:
  Clock::duration interval_;
  Clock::duration tolerance_;
  // When the next line would be due if every admitted line had come exactly on time.
  Clock::time_point due_ = Clock::time_point::min();
};

}  // namespace corvane
