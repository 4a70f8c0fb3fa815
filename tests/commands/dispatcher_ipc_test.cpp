// Floods of commands through the headless driver under tight limits: each call is answered and
// the program lives on.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ipc_process.h"
#include "support/program_home.h"

namespace corvane {
namespace {

using testing::IpcProcess;
using testing::ProgramHome;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif

int first_allowed_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

// Busy loops on one CPU while they live: a thread flood that a free machine absorbs piles up there.
class BusyCpu {
 public:
  BusyCpu(int cpu, int loops) {
    for (int i = 0; i < loops; ++i) {
      loops_.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCpu() { stop_ = true; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> loops_;
};

std::string get_settings_lines(int count) {
  std::string lines;
  for (int id = 0; id < count; ++id) {
    if (id) lines += '\n';
    lines += R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_settings","args":{}})";
  }
  return lines;
}

// Every reply line until `count` have come; fewer when the driver stopped answering.
std::vector<Json> replies(IpcProcess& ipc, std::size_t count) {
  while (ipc.replies().size() < count && ipc.next_line()) {
  }
  return ipc.replies();
}

// Thousands of calls in one write to a driver under an address-space limit, pinned to one CPU
// that busy loops share: the calls wait for a thread instead of each starting its own.
TEST(DispatcherFlood, ThousandsOfCallsUnderAMemoryLimitAreAllAnswered) {
  // A driver that ends early must fail the test, not end it with a broken pipe.
  std::signal(SIGPIPE, SIG_IGN);
  const ProgramHome home;
  const int cpu = first_allowed_cpu();
  // A sanitizer's shadow memory does not fit the limit; the flood still runs there without it.
  const std::string limit = kShadowMemory ? "" : "ulimit -v 600000 && ";
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}},
                 {"/bin/sh", "-c", limit + "exec taskset -c " + std::to_string(cpu) + " \"$0\""});
  constexpr int kCalls = 3000;
  std::vector<Json> answered;
  {
    const BusyCpu busy(cpu, 4);
    // Written from its own thread while the replies are read: the driver stops reading once its
    // output is full.
    const std::jthread writer([&ipc, lines = get_settings_lines(kCalls)] {
      try {
        ipc.send_line(lines);
      } catch (const std::runtime_error&) {
        // The driver ended early; the count of replies tells.
      }
    });
    answered = replies(ipc, kCalls);
  }
  ASSERT_EQ(answered.size(), static_cast<std::size_t>(kCalls)) << ipc.stderr_text();
  std::vector<bool> seen(kCalls, false);
  for (const Json& reply : answered) {
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    seen.at(reply["id"].get<std::size_t>()) = true;
  }
  EXPECT_EQ(std::ranges::count(seen, true), kCalls);
  EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
}

// With a stack size no thread can get, no command can start: each is answered as a failed
// background task, a sync among them, and the driver still ends in order.
TEST(DispatcherFlood, CallsThatCannotStartAreAnsweredAsFailedTasks) {
  if (kShadowMemory) GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
  const ProgramHome home;
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}},
                 {"/bin/sh", "-c", "ulimit -s 2000000 && ulimit -v 1500000 && exec \"$0\""});
  std::signal(SIGPIPE, SIG_IGN);
  ipc.send_line(get_settings_lines(50) + "\n" + R"({"id":50,"cmd":"sync_all_accounts","args":{}})");
  const std::vector<Json> answered = replies(ipc, 51);
  ASSERT_EQ(answered.size(), 51u) << ipc.stderr_text();
  for (const Json& reply : answered) {
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["kind"], "internal") << reply.dump();
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Background task failed: ")) << reply.dump();
  }
  EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
}

}  // namespace
}  // namespace corvane
