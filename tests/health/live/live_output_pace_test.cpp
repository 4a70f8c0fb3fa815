#include "health/live/live_output_pace.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = LiveOutputPace::Clock;

const Clock::time_point kStart = Clock::time_point() + 1000s;

TEST(LiveOutputPace, RestsUntilTheNextLineIsDueOrWhileAShortLineIsOpen) {
  LiveLimits limits;
  limits.partial_line_pause = 700ms;
  limits.pause_below_bytes = 1000;
  LiveOutputPace pace(limits);

  // Nothing is known of the gap yet: only an open short line rests.
  EXPECT_EQ(pace.after_read(kStart, 100, 1, 0), std::nullopt);
  EXPECT_EQ(pace.after_read(kStart + 1s, 40, 0, 40), kStart + 1700ms);
  EXPECT_EQ(pace.after_read(kStart + 1700ms, 0, 0, 40), std::nullopt) << "a read that took nothing";
  // A line every 2 s: the next read comes an eighth of the gap after the next line is due.
  EXPECT_EQ(pace.after_read(kStart + 2s, 60, 1, 0), kStart + 4s + 250ms);
  // Found whole when the rest ends, a line counts as ended when due, so the rests do not creep.
  EXPECT_EQ(pace.after_read(kStart + 4s + 250ms, 100, 1, 0), kStart + 6s + 250ms);
  EXPECT_EQ(pace.after_read(kStart + 6s + 250ms, 0, 0, 0), std::nullopt);
  // A late line does not hold the next one back; the shorter of the last two gaps counts.
  EXPECT_EQ(pace.after_read(kStart + 10s, 100, 1, 0), kStart + 12s + 250ms);
  // Half a line when the rest ends: the pause, then the line's end as read.
  EXPECT_EQ(pace.after_read(kStart + 12s + 250ms, 50, 0, 50), kStart + 12950ms);
  EXPECT_EQ(pace.after_read(kStart + 12950ms, 50, 1, 0), kStart + 15900ms + 368750us);
  // Lines that came together give no gap to wait for.
  EXPECT_EQ(pace.after_read(kStart + 17s, 200, 2, 0), std::nullopt);
  EXPECT_EQ(pace.after_read(kStart + 17s, 200, 2, 40), kStart + 17700ms) << "open short line";
  EXPECT_EQ(pace.after_read(kStart + 18s, 2000, 0, 2040), std::nullopt) << "a long line keeps its pace";
}

}  // namespace
}  // namespace corvane
