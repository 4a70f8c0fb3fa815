#include "health/live/live_sample_pace.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = LiveSamplePace::Clock;

const Clock::time_point kPaceStart = Clock::time_point() + 1000s;

struct Arrival {
  std::chrono::milliseconds at;
  bool admitted;
};

void expect_admitted(LiveSamplePace& pace, const std::vector<Arrival>& arrivals) {
  for (const auto& arrival : arrivals) {
    EXPECT_EQ(pace.admit(kPaceStart + arrival.at), arrival.admitted) << "at " << arrival.at.count() << " ms";
  }
}

TEST(LiveSamplePace, TheScriptsOwnPaceAndLateLinesPass) {
  LiveSamplePace pace(2s, 3);
  // Every 2.1 s, then three held back by the link and delivered together, then on time again.
  expect_admitted(pace, {{0ms, true},
                         {2100ms, true},
                         {4200ms, true},
                         {10'500ms, true},
                         {10'501ms, true},
                         {10'502ms, true},
                         {12'600ms, true},
                         {14'700ms, true}});
}

TEST(LiveSamplePace, AFloodIsLetThroughAtOneLinePerInterval) {
  LiveSamplePace pace(2s, 3);
  int admitted = 0;
  // 300 lines within 600 ms: the burst, nothing more.
  for (int i = 0; i < 300; ++i) admitted += pace.admit(kPaceStart + i * 2ms) ? 1 : 0;
  EXPECT_EQ(admitted, 3);
  // A line every 10 ms for 20 s after that: one per 2 s.
  admitted = 0;
  for (int i = 0; i < 2000; ++i) admitted += pace.admit(kPaceStart + 600ms + i * 10ms) ? 1 : 0;
  EXPECT_EQ(admitted, 10);
}

TEST(LiveSamplePace, ABurstOfOneIsAStrictInterval) {
  LiveSamplePace pace(2s, 1);
  expect_admitted(pace, {{0ms, true}, {1999ms, false}, {2000ms, true}, {3000ms, false}, {4500ms, true}});
}

}  // namespace
}  // namespace corvane
