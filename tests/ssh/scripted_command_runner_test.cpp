/*
 * Checks that a scripted runner keeps time like a real command: it waits for its latency and then
 * returns what a responder function answers. A latency that reaches the budget, or a stop request
 * during the wait, ends the run without calling the responder. The fixture's responder counts its
 * calls, which tells an answer from a run cut short.
 */
#include "ssh/scripted_command_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Whether a thread of this process is asleep: blocked in a wait, not running.
bool thread_asleep(pid_t tid) {
  const std::string stat = testing::read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  // The thread name in parentheses may itself contain a closing one, so the last is searched. The
  // state letter stands two places after it, as in "12 (a) b) S".
  const auto after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.compare(after_name + 2, 1, "S") == 0;
}

class ScriptedCommandRunnerTest : public ::testing::Test {
 protected:
  ScriptedCommandRunner runner_with_latency(std::chrono::milliseconds latency) {
    return ScriptedCommandRunner(
        [this](const CommandSpec& spec) {
          ++calls_;
          CommandOutput answer;
          answer.stdout = spec.program + " answered";
          answer.exit_code = 0;
          // Differs from the latencies used, which shows that the reported time is the responder's
          // and not a measured one.
          answer.elapsed = 40ms;
          return answer;
        },
        latency);
  }
  static CommandSpec spec_with_budget(std::chrono::milliseconds budget) {
    return {"ssh", {"-G"}, std::nullopt, budget};
  }

  std::atomic<int> calls_ = 0;
};

TEST_F(ScriptedCommandRunnerTest, AnswersAfterItsLatencyWhenBelowTheBudget) {
  const auto runner = runner_with_latency(150ms);
  const auto before = std::chrono::steady_clock::now();
  const CommandOutput output = runner.run(spec_with_budget(10s), {});
  EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
  EXPECT_EQ(output.stdout, "ssh answered");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.elapsed, 40ms);
  EXPECT_EQ(calls_, 1);
}

TEST_F(ScriptedCommandRunnerTest, LatencyEqualToOrAboveTheBudgetIsATimeOut) {
  // 150 ms tests the limit itself, 100 ms the case beyond it.
  for (const auto budget : {150ms, 100ms}) {
    SCOPED_TRACE(budget.count());
    const CommandOutput output = runner_with_latency(150ms).run(spec_with_budget(budget), {});
    EXPECT_TRUE(output.timed_out);
    EXPECT_FALSE(output.cancelled);
    EXPECT_FALSE(output.exit_code);
    EXPECT_TRUE(output.stdout.empty());
    EXPECT_EQ(output.elapsed, 0ns);
    EXPECT_FALSE(output.first_output_after);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(ScriptedCommandRunnerTest, CancellationDuringTheWaitSkipsTheResponder) {
  std::stop_source source;
  // Taken here, because gettid inside the lambda would name the canceller's own thread.
  const pid_t waiting_thread = ::gettid();
  std::jthread canceller([&] {
    (void)testing::eventually([&] { return thread_asleep(waiting_thread); });
    // Sent once the runner is seen asleep, so the stop falls within the wait.
    source.request_stop();
  });
  const auto before = std::chrono::steady_clock::now();
  // The latency is below the budget, so a timeout cannot explain the early return.
  const CommandOutput output = runner_with_latency(600s).run(spec_with_budget(1200s), source.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - before, testing::kHangLimit);
  EXPECT_TRUE(output.cancelled);
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(output.elapsed, 0ns);
  EXPECT_EQ(calls_, 0);
}

TEST_F(ScriptedCommandRunnerTest, ZeroLatencyAnswersWhateverTheBudgetAndToken) {
  std::stop_source source;
  source.request_stop();
  // By the rules above, a latency equal to the budget would time out and a stopped token would
  // cancel; zero latency has no wait, so neither applies.
  const CommandOutput output = runner_with_latency(0ms).run(spec_with_budget(0ms), source.get_token());
  EXPECT_EQ(output.stdout, "ssh answered");
  EXPECT_FALSE(output.cancelled);
  EXPECT_FALSE(output.timed_out);
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace corvane
