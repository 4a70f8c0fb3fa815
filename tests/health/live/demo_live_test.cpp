/*
 * Checks the generated readings of demo mode and the session loop that sends them. The sample
 * tests call the generator with an index and a start time and compare exact values. The session
 * tests run the loop with a recording log as its receiver and a stop token, and choose the
 * interval so that the time limit, a stop between samples or a stop during the wait is reached
 * quickly.
 */
#include "health/live/demo_live.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/live_event_log.h"

namespace corvane {
namespace {

using testing::LiveEventLog;

TEST(DemoLive, FirstTwoSamples) {
  const LiveSample s0 = demo_live_sample(0, 1'700'000'000);
  EXPECT_EQ(s0.t, 1'700'000'000);
  EXPECT_EQ(s0.cpu_percent, 46.0);
  EXPECT_EQ(s0.iowait_percent, 2.0);
  EXPECT_EQ(s0.per_core, (std::vector<double>{46.0, 53.2, 58.6, 61.0}));
  EXPECT_EQ(s0.load1, 1.2);
  EXPECT_EQ(s0.load5, 1.1);
  EXPECT_EQ(s0.load15, 0.9);
  EXPECT_EQ(s0.mem_total, 4'294'967'296u);
  // 61 % of 4'294'967'296 is 2'619'930'050.56; the fraction is dropped, where rounding would give
  // a last digit of 1.
  EXPECT_EQ(s0.mem_used, 2'619'930'050u);
  EXPECT_EQ(s0.mem_percent, 61.0);
  EXPECT_EQ(s0.swap_total, 1'073'741'824u);
  EXPECT_EQ(s0.swap_used, 0u);
  EXPECT_EQ(s0.net_rx_bps, 180000.0);
  EXPECT_EQ(s0.net_tx_bps, 160000.0);
  EXPECT_EQ(s0.disk_read_bps, 0.0);
  EXPECT_EQ(s0.disk_write_bps, 220000.0);
  ASSERT_EQ(s0.top_cpu.size(), 3u);
  EXPECT_EQ(s0.top_cpu[0].name, "php-fpm8.3");
  EXPECT_EQ(s0.top_cpu[0].cpu, 23.0);
  EXPECT_EQ(s0.top_cpu[0].count, 12u);
  EXPECT_EQ(s0.top_cpu[1].name, "mysqld");
  EXPECT_EQ(s0.top_cpu[1].cpu, 11.5);
  EXPECT_EQ(s0.top_cpu[2].name, "nginx");
  ASSERT_EQ(s0.top_mem.size(), 3u);
  EXPECT_EQ(s0.top_mem[0].name, "mysqld");
  EXPECT_EQ(s0.top_mem[0].mem, 18.4);
  EXPECT_EQ(s0.top_mem[2].name, "redis-server");

  const LiveSample s1 = demo_live_sample(1, 1'700'000'000);
  // One index is two seconds, so index 1 lies at the start time plus 2.
  EXPECT_EQ(s1.t, 1'700'000'002);
  EXPECT_EQ(s1.cpu_percent, 42.4);
  EXPECT_EQ(s1.iowait_percent, 2.3);
  EXPECT_EQ(s1.per_core, (std::vector<double>{49.6, 55.0, 57.4, 56.1}));
  EXPECT_EQ(s1.load1, 1.3);
  EXPECT_EQ(s1.mem_percent, 61.4);
  EXPECT_EQ(s1.top_cpu[0].cpu, 21.2);
  EXPECT_EQ(s1.top_cpu[1].cpu, 10.6);
  EXPECT_EQ(s1.top_mem[1].cpu, 21.2);
}

TEST(DemoLive, ValuesStayInRangeOverTheWholeView) {
  // 300 samples of two seconds each make up the ten minutes of a view.
  for (std::uint32_t i = 0; i < 300; ++i) {
    const LiveSample s = demo_live_sample(i, 0);
    ASSERT_TRUE(s.cpu_percent);
    EXPECT_GE(*s.cpu_percent, 2.0) << i;
    EXPECT_LE(*s.cpu_percent, 99.0) << i;
    for (const double core : s.per_core) {
      EXPECT_GE(core, 0.0) << i;
      EXPECT_LE(core, 100.0) << i;
    }
  }
}

TEST(DemoLive, RunsToItsLimitThenSaysSo) {
  LiveEventLog log;
  std::stop_source stop;
  run_demo_live_session("demo-1", log, stop.get_token(), {.interval = std::chrono::milliseconds(1)});
  const auto events = log.events();
  // 300 samples and the final status.
  ASSERT_EQ(events.size(), 301u);
  const auto* first = testing::as_sample(events.front());
  const auto* last = testing::as_sample(events[299]);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->session_id, "demo-1");
  // Sample times follow the index, not the clock: 299 steps of 2 seconds give 598, although the
  // loop here waits only a millisecond between samples.
  EXPECT_EQ(last->sample.t - first->sample.t, 598);
  EXPECT_EQ(testing::statuses(events),
            (std::vector<std::string>{"ended|Live view time limit reached (10 minutes).|-"}));
}

TEST(DemoLive, StopsWithoutAnotherSample) {
  LiveEventLog log;
  std::stop_source stop;
  log.on_event = [&](const LiveEvent&) {
    // The stop is requested while the third sample is being delivered, so the loop has to look at
    // the token again before it makes a fourth.
    if (testing::sample_count(log.events()) == 3) stop.request_stop();
  };
  run_demo_live_session("demo-2", log, stop.get_token(), {.interval = std::chrono::milliseconds(1)});
  const auto events = log.events();
  EXPECT_EQ(testing::sample_count(events), 3u);
  EXPECT_EQ(testing::statuses(events), (std::vector<std::string>{"ended|Stopped.|-"}));
}

TEST(DemoLive, AStopDuringTheWaitEndsItAtOnce) {
  LiveEventLog log;
  std::stop_source stop;
  // Declared after the log and the stop source it refers to, so it is joined before either is
  // destroyed.
  std::jthread view(
      [&] { run_demo_live_session("demo-3", log, stop.get_token(), {.interval = std::chrono::hours(1)}); });
  stop.request_stop();
  ASSERT_TRUE(log.wait_for_final());
  EXPECT_EQ(testing::statuses(log.events()), (std::vector<std::string>{"ended|Stopped.|-"}));
  // None at all: the loop waits one interval before its first sample too.
  EXPECT_EQ(testing::sample_count(log.events()), 0u);
}

}  // namespace
}  // namespace corvane
