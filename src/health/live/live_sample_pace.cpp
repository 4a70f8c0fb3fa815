/*
 * Admits a line unless it comes more than the tolerance before its due time.
 */
#include "health/live/live_sample_pace.h"

#include <algorithm>

namespace corvane {

bool LiveSamplePace::admit(Clock::time_point now) {
  if (due_ != Clock::time_point::min() && now < due_ - tolerance_) return false;
  due_ = std::max(due_, now) + interval_;
  return true;
}

}  // namespace corvane
