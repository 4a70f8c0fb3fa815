#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "health/live/live_limits.h"

namespace corvane {

// When a live view's standard output may rest unpolled. The script writes a line in many small
// pieces as its commands finish, and the next one a steady gap after it; a wake-up costs far more
// than the line itself, so the output is read about once a line: somewhat after the next line is
// due (later while lines come late), and again after a pause while a short line is still open.
// Rests only delay reading; the caller ends each one at its next deadline, which sees what arrived
// by then.
class LiveOutputPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LiveOutputPace(const LiveLimits& limits) : limits_(limits) {}

  // Notes a read made at `at` that took `bytes`, ended `lines_ended` lines (of any kind) and left
  // `open_bytes` of a line unended; gives the end of the rest that follows it, or none.
  std::optional<Clock::time_point> after_read(Clock::time_point at, std::size_t bytes, std::size_t lines_ended,
                                              std::size_t open_bytes);

 private:
  void add_gap(Clock::duration gap);
  // After a line ended: the end of the rest until the next one is due, when a gap is known.
  std::optional<Clock::time_point> next_line_rest();

  const LiveLimits& limits_;
  std::optional<Clock::time_point> last_end_;
  // When the rest after the last read ends, the time the next line was due. A line found whole
  // then counts as ended when due: it ended before the read, and counting the read's time would
  // add the rest's margin to every gap, each rest longer than the one before.
  std::optional<Clock::time_point> due_;
  // The last two gaps between line ends; the shorter one is the estimate, so one late line does
  // not hold the next one back.
  std::optional<Clock::duration> gap_, earlier_gap_;
  // Added to the rests' margin while lines come later than due, as on a busy server whose line
  // takes a while to write: reading one piece and pausing for the rest doubles the wake-ups.
  // Never more than the pause, so a line waits no longer than an open short line already may.
  Clock::duration lateness_ = Clock::duration::zero();
};

}  // namespace corvane
