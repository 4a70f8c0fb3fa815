#include "health/live/live_output_pace.h"

#include <algorithm>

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
  if (lines_ended > 0) {
    if (last_end_) add_gap(at - *last_end_);
    // Lines read together came together.
    if (lines_ended > 1) add_gap(Clock::duration::zero());
    last_end_ = at;
  }
  if (bytes == 0 || open_bytes >= limits_.pause_below_bytes) return std::nullopt;
  if (open_bytes > 0) return at + limits_.partial_line_pause;
  if (lines_ended == 0 || !gap_) return std::nullopt;
  const Clock::duration gap = earlier_gap_ ? std::min(*gap_, *earlier_gap_) : *gap_;
  if (gap <= Clock::duration::zero()) return std::nullopt;
  return at + gap + gap / kGapMarginDivisor;
}

}  // namespace corvane
