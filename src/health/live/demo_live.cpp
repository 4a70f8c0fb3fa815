/*
 * Plays a live view without a server: each sample is computed from its index by sine and cosine
 * curves, so the same index and base give the same sample. The session loop waits one interval,
 * sends one sample, and after a stop or the last sample sends a single "ended" status.
 */
#include "health/live/demo_live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "health/live/live_monitor.h"
#include "health/live/live_samples.h"

namespace corvane {

namespace {

constexpr double kDemoMemTotal = 4'294'967'296.0;

double rounded(double value) { return std::round(value); }

}  // namespace

LiveSample demo_live_sample(std::uint32_t i, std::int64_t base) {
  const double x = i;
  // Swings around 38 between 8 and 68, so the clamp is only a guard. Sample 0 gives 0 + 38 + 8 =
  // 46.
  const double f = std::clamp(std::sin(x / 4) * 22 + 38 + std::cos(1.7 * x) * 8, 2.0, 99.0);
  LiveSample s;
  // Always two seconds apart, whatever interval the session is run with.
  s.t = base + 2 * static_cast<std::int64_t>(i);
  s.cpu_percent = round_one_decimal(f);
  s.iowait_percent = round_one_decimal(std::max(std::sin(x / 3) + 2, 0.0));
  for (int k = 0; k < 4; ++k) {
    // Each core follows the overall figure with a shifted phase. The lower clamp matters: 8 - 15
    // would be negative.
    s.per_core.push_back(round_one_decimal(std::clamp(std::sin((x + k) / 2) * 15 + f, 0.0, 100.0)));
  }
  s.load1 = round_one_decimal(std::sin(x / 6) * 0.8 + 1.2);
  s.load5 = 1.1;
  s.load15 = 0.9;
  const double m = std::sin(x / 9) * 4 + 61;
  s.mem_total = static_cast<std::uint64_t>(kDemoMemTotal);
  s.mem_used = static_cast<std::uint64_t>(m * kDemoMemTotal / 100);
  s.mem_percent = round_one_decimal(m);
  s.swap_total = 1'073'741'824;
  s.swap_used = 0;
  s.net_rx_bps = rounded(std::abs(std::sin(x / 3)) * 120'000 + 180'000);
  s.net_tx_bps = rounded(std::abs(std::cos(x / 5)) * 70'000 + 90'000);
  s.disk_read_bps = rounded(std::abs(std::sin(x / 7)) * 40'000);
  s.disk_write_bps = rounded(std::sin(x / 2) * 90'000 + 220'000);
  // Derived from the CPU curve so that the table agrees with the chart: at 46% this shows 23.0 and
  // 11.5. MySQL stays at 2.0 or more, above nginx's 1.2, so the fixed order below remains
  // descending.
  const TopProcess php{"php-fpm8.3", round_one_decimal(f * 0.5), 6.2, 12};
  const TopProcess mysql{"mysqld", round_one_decimal(f * 0.25), 18.4, 1};
  s.top_cpu = {php, mysql, TopProcess{"nginx", 1.2, 0.4, 5}};
  s.top_mem = {mysql, php, TopProcess{"redis-server", 0.3, 2.1, 1}};
  return s;
}

void run_demo_live_session(const std::string& session_id, LiveEventSink& sink, std::stop_token token,
                           DemoLiveTiming timing) {
  const std::int64_t base =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::mutex mutex;
  std::condition_variable_any wake;
  for (std::uint32_t i = 0; i < timing.max_samples; ++i) {
    {
      std::unique_lock lock(mutex);
      // An interruptible sleep: nothing notifies the condition, and the false predicate keeps a
      // spurious wake-up from cutting the interval short. The call returns false on timeout and on
      // stop alike, so the token has to be asked as well.
      if (wake.wait_for(lock, token, timing.interval, [] { return false; }) || token.stop_requested()) break;
    }
    sink.emit_live_event(LiveEvent{LiveEvent::Sample{session_id, demo_live_sample(i, base)}});
  }
  // The ten minutes are the default timing: 300 samples, 2 seconds apart.
  emit_live_status(sink, session_id, "ended",
                   token.stop_requested() ? "Stopped." : "Live view time limit reached (10 minutes).");
}

}  // namespace corvane
