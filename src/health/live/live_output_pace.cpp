#include "health/live/live_output_pace.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// The rest after a line runs this fraction of the expected gap past it.
constexpr int kGapMarginDivisor = 8;
// A late line adds half the pause to the rests after it, up to the whole pause; every line found
// whole when its rest ends takes an eighth of the pause off again.
constexpr int kLateSteps = 2;
constexpr int kEarlySteps = 8;

}  // namespace

void LiveOutputPace::add_gap(Clock::duration gap) {
  earlier_gap_ = gap_;
  gap_ = std::max(Clock::duration::zero(), gap);
}

std::optional<LiveOutputPace::Clock::time_point> LiveOutputPace::after_read(Clock::time_point at, std::size_t bytes,
                                                                            std::size_t lines_ended,
                                                                            std::size_t open_bytes) {
  const auto due = std::exchange(due_, std::nullopt);
  if (due && bytes > 0 && lines_ended == 0 && open_bytes > 0 && open_bytes < limits_.pause_below_bytes) {
    // The rest ended inside the line: it came late, so the next rests wait longer for theirs.
    lateness_ =
        std::min<Clock::duration>(lateness_ + limits_.partial_line_pause / kLateSteps, limits_.partial_line_pause);
  } else if (due && lines_ended > 0) {
    // Found whole: the allowance shrinks again, a step at a time.
    lateness_ = std::max(Clock::duration::zero(), lateness_ - limits_.partial_line_pause / kEarlySteps);
  }
  if (lines_ended > 0) {
    const Clock::time_point end = due ? std::min(at, *due) : at;
    if (last_end_) add_gap(end - *last_end_);
    // Lines read together came together.
    if (lines_ended > 1) add_gap(Clock::duration::zero());
    last_end_ = end;
  }
  if (bytes == 0 || open_bytes >= limits_.pause_below_bytes) return std::nullopt;
  const auto pause_end = at + limits_.partial_line_pause;
  const auto next_due = lines_ended > 0 ? next_line_rest() : std::nullopt;
  // A line that ended with the next one begun: that one is not due before its turn either, and a
  // slow server writes it in pieces all the while.
  if (open_bytes > 0) return next_due ? std::max(*next_due, pause_end) : pause_end;
  return next_due;
}

std::optional<LiveOutputPace::Clock::time_point> LiveOutputPace::next_line_rest() {
  if (!gap_) return std::nullopt;
  const Clock::duration gap = earlier_gap_ ? std::min(*gap_, *earlier_gap_) : *gap_;
  if (gap <= Clock::duration::zero()) return std::nullopt;
  due_ = *last_end_ + gap;
  return *due_ + gap / kGapMarginDivisor + lateness_;
}

}  // namespace corvane
