#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/run_events.h"
#include "health/live/live_sessions.h"
#include "health/runs/scheduler.h"
#include "support/null_shell.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::NullShell;

TEST(HealthScheduler, ShutDownKeepsEntriesIsNoUserCancelAndInFlightIsShared) {
  HealthScheduler scheduler(nullptr, nullptr, nullptr, false);
  RunRegistry& runs = scheduler.runs();
  InFlightServers& in_flight = scheduler.in_flight();
  const auto first = runs.register_run("run-1");
  const auto second = runs.register_run("run-2");
  EXPECT_FALSE(runs.cancel_run("run-3"));
  EXPECT_TRUE(runs.cancel_run("run-1"));
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());
  EXPECT_FALSE(runs.shutting_down());
  runs.shut_down();
  runs.shut_down();
  EXPECT_TRUE(runs.shutting_down());
  EXPECT_TRUE(second.stop_requested());
  EXPECT_TRUE(runs.cancelled_by_user("run-1"));
  EXPECT_FALSE(runs.cancelled_by_user("run-2"));
  // A run that registers while the program ends is stopped from its start.
  EXPECT_TRUE(runs.register_run("run-late").stop_requested());
  EXPECT_TRUE(runs.is_registered("run-2"));
  runs.unregister_run("run-2");
  EXPECT_FALSE(runs.cancel_run("run-2"));

  EXPECT_TRUE(in_flight.claim("s1"));
  EXPECT_FALSE(in_flight.claim("s1"));
  in_flight.release("s1");
  EXPECT_TRUE(in_flight.claim("s1"));
}

TEST(LiveSessions, OneSessionPerServerAndStopAllEmpties) {
  LiveSessions sessions;
  const auto a = sessions.register_session("a", "server-1");
  const auto b = sessions.register_session("b", "server-1");
  EXPECT_TRUE(a.stop_requested());  // replaced by the newer view of the same server
  EXPECT_FALSE(b.stop_requested());
  const auto c = sessions.register_session("c", "server-2");
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions.stop("a"));
  sessions.unregister("c");
  EXPECT_FALSE(c.stop_requested());
  EXPECT_TRUE(sessions.stop("b"));
  EXPECT_TRUE(b.stop_requested());
  const auto d = sessions.register_session("d", "server-3");
  sessions.stop_all();
  EXPECT_TRUE(d.stop_requested());
  EXPECT_EQ(sessions.size(), 0u);
}

// A page that is gone takes its views with it; a start that its page outlived on the way in
// gets a stopped view and leaves the new page's views alone.
TEST(LiveSessions, ViewsEndWithTheirPage) {
  LiveSessions sessions;
  const auto first_page = sessions.register_session("a", "server-1", 1);
  const auto other_server = sessions.register_session("b", "server-2", 1);
  sessions.end_pages_before(2);
  EXPECT_TRUE(first_page.stop_requested());
  EXPECT_TRUE(other_server.stop_requested());
  EXPECT_EQ(sessions.size(), 0u);

  const auto new_page = sessions.register_session("c", "server-1", 2);
  const auto late = sessions.register_session("d", "server-1", 1);
  EXPECT_TRUE(late.stop_requested());
  EXPECT_FALSE(new_page.stop_requested());
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions.stop("d"));
  // An older number changes nothing.
  sessions.end_pages_before(1);
  EXPECT_FALSE(new_page.stop_requested());
  EXPECT_TRUE(sessions.stop("c"));
}

// A session's task runs on a thread of the registry's, which unregisters the session when the
// task ends and is waited for at the end: after the wait, or the registry's own end.
TEST(LiveSessions, TasksUnregisterTheirSessionAndTheRegistryWaitsForThem) {
  const auto until_stopped = [](std::stop_token token, std::atomic<int>& ended) {
    return [token = std::move(token), &ended] {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, token, [] { return false; });
      ++ended;
    };
  };
  std::atomic<int> ended{0};
  auto sessions = std::make_unique<LiveSessions>();
  sessions->register_session("quick", "server-1");
  sessions->start_task("quick", [] {});
  EXPECT_TRUE(testing::eventually([&] { return sessions->size() == 0; }));

  sessions->start_task("a", until_stopped(sessions->register_session("a", "server-1"), ended));
  sessions->stop_all();
  EXPECT_TRUE(sessions->wait_for_tasks(std::chrono::steady_clock::now() + testing::kHangLimit));
  EXPECT_EQ(ended, 1);

  sessions->start_task("b", until_stopped(sessions->register_session("b", "server-2"), ended));
  sessions.reset();
  EXPECT_EQ(ended, 2);
}

TEST(RunEvents, ExitCancelsRunsAndSessionsOnlyOnceRegistered) {
  AppHandle app(std::make_shared<NullShell>());
  on_exit_requested(app);  // nothing registered yet: nothing to do
  auto state = std::make_shared<AppState>();
  state->scheduler = std::make_shared<HealthScheduler>(nullptr, nullptr, nullptr, false);
  state->live_sessions = std::make_shared<LiveSessions>();
  const auto run = state->scheduler->runs().register_run("run");
  const auto live = state->live_sessions->register_session("live", "server");
  const std::stop_token dizoz_call = state->dizoz_calls.get_token();
  const std::stop_token keyring_call = state->keyring_calls.get_token();
  app.register_state(state);
  on_exit_requested(app);
  on_exit_requested(app);
  EXPECT_TRUE(run.stop_requested());
  EXPECT_TRUE(live.stop_requested());
  // What the window's end and the driver's both call stops every call to Dizoz and the keyring.
  EXPECT_TRUE(dizoz_call.stop_requested());
  EXPECT_TRUE(keyring_call.stop_requested());
  EXPECT_EQ(state->live_sessions->size(), 0u);
}

}  // namespace
}  // namespace corvane
