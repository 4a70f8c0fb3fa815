#include "health/live/live_output_pace.h"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {

// The rest after a line runs this fraction of the expected gap past it.
constexpr int kGapMarginDivisor = 8;

}  // namespace

void LiveOutputPace::add_gap(Clock::duration gap) {
  earlier_gap_ = gap_;
  gap_ = std::max(Clock::duration::zero(), gap);
}

std::optional<LiveOutputPace::Clock::time_point> LiveOutputPace::after_read(Clock::time_point at, std::size_t bytes,
                                                                            std::size_t lines_ended,
                                                                            std::size_t open_bytes) {
  const auto due = std::exchange(due_, std::nullopt);
  if (lines_ended > 0) {
    const Clock::time_point end = due ? std::min(at, *due) : at;
    if (last_end_) add_gap(end - *last_end_);
    // Lines read together came together.
    if (lines_ended > 1) add_gap(Clock::duration::zero());
    last_end_ = end;
  }
  if (bytes == 0 || open_bytes >= limits_.pause_below_bytes) return std::nullopt;
  if (open_bytes > 0) return at + limits_.partial_line_pause;
  if (lines_ended == 0 || !gap_) return std::nullopt;
  const Clock::duration gap = earlier_gap_ ? std::min(*gap_, *earlier_gap_) : *gap_;
  if (gap <= Clock::duration::zero()) return std::nullopt;
  due_ = *last_end_ + gap;
  return *due_ + gap / kGapMarginDivisor;
}

}  // namespace corvane
