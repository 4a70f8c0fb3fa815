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
  EXPECT_EQ(pace.after_read(kStart + 1s, 40, 0, 40), kStart + 1s + 700ms);
  EXPECT_EQ(pace.after_read(kStart + 1s, 0, 0, 40), std::nullopt) << "a read that took nothing";
  EXPECT_EQ(pace.after_read(kStart + 1s, 2000, 0, 2040), std::nullopt) << "a long line keeps its pace";
  // A line every 2 s: the next read comes an eighth of the gap after the next line is due.
  EXPECT_EQ(pace.after_read(kStart + 2s, 100, 1, 0), kStart + 4s + 250ms);
  EXPECT_EQ(pace.after_read(kStart + 4s, 100, 1, 0), kStart + 6s + 250ms);
  // A late line does not hold the next one back; the shorter of the last two gaps counts.
  EXPECT_EQ(pace.after_read(kStart + 10s, 100, 1, 0), kStart + 12s + 250ms);
  // Half of the next line read: the pause, then the line's end.
  EXPECT_EQ(pace.after_read(kStart + 11s, 50, 0, 50), kStart + 11s + 700ms);
  EXPECT_EQ(pace.after_read(kStart + 13s, 50, 1, 0), kStart + 16s + 375ms);
  // Lines that came together give no gap to wait for.
  EXPECT_EQ(pace.after_read(kStart + 14s, 200, 2, 0), std::nullopt);
  EXPECT_EQ(pace.after_read(kStart + 14s, 200, 2, 40), kStart + 14s + 700ms) << "open short line";
}

}  // namespace
}  // namespace corvane
