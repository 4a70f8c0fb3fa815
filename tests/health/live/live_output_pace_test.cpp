#include "health/live/live_output_pace.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = LiveOutputPace::Clock;

// Lines under 1000 bytes may rest for `pause` while open.
LiveLimits pace_limits(std::chrono::milliseconds pause) {
  LiveLimits limits;
  limits.partial_line_pause = pause;
  limits.pause_below_bytes = 1000;
  return limits;
}

const Clock::time_point kStart = Clock::time_point() + 1000s;

TEST(LiveOutputPace, RestsUntilTheNextLineIsDueOrWhileAShortLineIsOpen) {
  const LiveLimits limits = pace_limits(700ms);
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
  // Half a line when the rest ends: the pause, then the line's end as read; the line came late,
  // so the next rest runs half a pause longer.
  EXPECT_EQ(pace.after_read(kStart + 12s + 250ms, 50, 0, 50), kStart + 12950ms);
  EXPECT_EQ(pace.after_read(kStart + 12950ms, 50, 1, 0), kStart + 15900ms + 368750us + 350ms);
  // Lines that came together give no gap to wait for.
  EXPECT_EQ(pace.after_read(kStart + 17s, 200, 2, 0), std::nullopt);
  EXPECT_EQ(pace.after_read(kStart + 17s, 200, 2, 40), kStart + 17700ms) << "open short line";
  EXPECT_EQ(pace.after_read(kStart + 18s, 2000, 0, 2040), std::nullopt) << "a long line keeps its pace";
}

// A server whose lines come late: every rest that ends inside a line makes the next rests half a
// pause longer, never more than a whole pause; every line found whole takes an eighth off again.
TEST(LiveOutputPace, RestsLongerWhileLinesComeLate) {
  const LiveLimits limits = pace_limits(800ms);
  LiveOutputPace pace(limits);

  EXPECT_EQ(pace.after_read(kStart, 100, 1, 0), std::nullopt);
  EXPECT_EQ(pace.after_read(kStart + 2s, 100, 1, 0), kStart + 4250ms);
  // Each rest ends inside the line; the pause finds it ended.
  EXPECT_EQ(pace.after_read(kStart + 4250ms, 60, 0, 60), kStart + 5050ms);
  EXPECT_EQ(pace.after_read(kStart + 5050ms, 40, 1, 0), kStart + 7050ms + 250ms + 400ms);
  EXPECT_EQ(pace.after_read(kStart + 7700ms, 60, 0, 60), kStart + 8500ms);
  EXPECT_EQ(pace.after_read(kStart + 8500ms, 40, 1, 0), kStart + 11550ms + 381250us + 800ms);
  EXPECT_EQ(pace.after_read(kStart + 12731250us, 60, 0, 60), kStart + 13531250us);
  EXPECT_EQ(pace.after_read(kStart + 13531250us, 40, 1, 0), kStart + 16981250us + 431250us + 800ms)
      << "never more than the pause";
  // Whole when their rests end.
  EXPECT_EQ(pace.after_read(kStart + 18212500us, 100, 1, 0), kStart + 20431250us + 431250us + 700ms);
  EXPECT_EQ(pace.after_read(kStart + 21562500us, 100, 1, 0), kStart + 23881250us + 431250us + 600ms);
}

// A slow server writes its next line while the last one is read: the piece of it that came along
// does not end the rest before that line is due, nor before the pause.
TEST(LiveOutputPace, ALineEndedWithTheNextBegunRestsUntilThatOneIsDue) {
  const LiveLimits limits = pace_limits(800ms);
  {
    LiveOutputPace pace(limits);
    EXPECT_EQ(pace.after_read(kStart, 100, 1, 0), std::nullopt);
    EXPECT_EQ(pace.after_read(kStart + 2s, 100, 1, 0), kStart + 4250ms);
    EXPECT_EQ(pace.after_read(kStart + 4250ms, 150, 1, 50), kStart + 6250ms);
    EXPECT_EQ(pace.after_read(kStart + 6250ms, 100, 1, 0), kStart + 8250ms) << "found whole when due";
    EXPECT_EQ(pace.after_read(kStart + 8250ms, 150, 1, 1500), std::nullopt) << "a long line keeps its pace";
  }
  {
    LiveOutputPace pace(limits);
    EXPECT_EQ(pace.after_read(kStart, 100, 1, 0), std::nullopt);
    EXPECT_EQ(pace.after_read(kStart + 400ms, 100, 1, 0), kStart + 850ms);
    EXPECT_EQ(pace.after_read(kStart + 850ms, 150, 1, 50), kStart + 1650ms) << "due before the pause ends";
  }
}

}  // namespace
}  // namespace corvane
