// A run that the program's exit reaches after a server has answered: the exit is no error and no
// cancellation by the user, and nothing of the run is written any more. The scheduler waits for
// its runs' threads at the exit.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "demo/demo_responder.h"
#include "health/collector/collector_fixtures.h"
#include "health/runs/scheduler.h"
#include "persistence/db.h"
#include "records/health_run.h"
#include "ssh/scripted_command_runner.h"
#include "ssh/ssh_service.h"
#include "support/db_seed.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::LogCapture;
using testing::must;

// Keeps what the scheduler emits. The run's thread writes while the test's thread reads, so each
// access takes the mutex and progress() returns a copy that can be walked without it.
class ProgressLog final : public HealthEventSink {
 public:
  void emit_run_progress(const HealthRunProgress& progress) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(progress);
  }
  void emit_data_changed(std::string_view scope) override {
    std::lock_guard lock(mutex_);
    // Stores a string of its own, because the view need not outlive the call.
    data_changed_.emplace_back(scope);
  }
  std::vector<HealthRunProgress> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::size_t data_changed() const {
    std::lock_guard lock(mutex_);
    return data_changed_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HealthRunProgress> progress_;
  std::vector<std::string> data_changed_;
};

// Recognises the collector by its last two arguments, "sh" and "-s". The size is tested first:
// with one argument, size() - 2 would wrap round to a huge index.
bool is_collector_call(const CommandSpec& spec) {
  return spec.args.size() >= 2 && spec.args[spec.args.size() - 2] == "sh" && spec.args.back() == "-s";
}

// One company with one server, s1, that has SSH settings.
std::shared_ptr<Database> open_one_server_database(const testing::TempDir& dir) {
  std::shared_ptr<Database> db = testing::open_test_database(dir.path());
  must(db->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "acct", "Acme");
    testing::seed_server(c, "s1", "acct", "web-1", 1);
    testing::seed_ssh_config(c, "s1");
    return {};
  }));
  return db;
}

// Shuts the runs down and closes the database from inside the collector call, then looks at the
// events, the log and the stored row for traces of the run's end.
TEST(HealthRunExit, AnExitAfterTheServerAnsweredStoresNothingAndLogsNoError) {
  testing::TempDir dir;
  std::shared_ptr<Database> db = open_one_server_database(dir);

  auto events = std::make_shared<ProgressLog>();
  // Declared before the runner, whose lambda refers to it, and filled in afterwards. That works
  // because the lambda first runs once a run has been started.
  std::shared_ptr<HealthScheduler> scheduler;
  // The server's report arrives just as the program ends: the exit's two steps come first.
  auto runner = std::make_shared<ScriptedCommandRunner>(
      [&](const CommandSpec& spec) {
        if (!is_collector_call(spec)) return demo_command_success("hostname 203.0.113.10\nuser root\nport 22\n");
        // Both steps are over before the good report is returned, so the run gets a valid answer
        // when it has already been stopped and can no longer write.
        scheduler->runs().shut_down();
        db->close_for_exit();
        return demo_command_success(build_fixture_collector_output(default_fixture_scenario()));
      },
      std::chrono::milliseconds(0));
  auto tools = std::make_shared<const SshTools>(SshTools::create(dir.path() / "known_hosts"));
  scheduler =
      std::make_shared<HealthScheduler>(db, std::make_shared<SshService>(SshService{runner, tools}), events, false);

  LogCapture logs;
  const HealthRun run = must(scheduler->start_health_run(RunScope::server, {"s1"}, "s1"));
  // The run goes on in the background after the start returns. Its events and log lines are final
  // only once it is no longer registered.
  ASSERT_TRUE(eventually([&] { return !scheduler->runs().is_registered(run.id); }));

  for (const LogRecord& record : logs.records()) EXPECT_NE(record.level, LogLevel::error) << record.message;
  const auto progress = events->progress();
  ASSERT_FALSE(progress.empty());
  // An ending would show as another status, so the run must not have announced one.
  for (const auto& event : progress) EXPECT_EQ(event.status, RunStatus::running);
  EXPECT_EQ(progress.back().cancelled, 1);
  EXPECT_EQ(progress.back().failed, 0);
  EXPECT_EQ(progress.back().last_result, std::nullopt);
  EXPECT_EQ(progress.back().storage_error, std::nullopt);
  EXPECT_EQ(events->data_changed(), 0u);
  // The ending is not kept in memory for a later write either.
  EXPECT_FALSE(scheduler->notes().has_unstored_ending(run.id));

  // The scheduler was given the same database pointer, so both go before the file is opened again.
  scheduler.reset();
  db.reset();
  auto reopened = must(Database::open(dir.path() / "corvane.sqlite"));
  const auto stored = must(reopened->step([&](Connection& c) {
    // Joins the run's status and the number of samples into one text: "running 0" is a run without
    // an end and without a reading.
    return c.query_optional(
        "SELECT status || ' ' || (SELECT COUNT(*) FROM health_samples) FROM health_runs WHERE id = ?1",
        [](Row& row) { return row.text(0); }, run.id);
  }));
  EXPECT_EQ(stored, "running 0");
}

// Answers the collector only when stopped, and counts the calls that wait.
class StoppedOnlyRunner final : public CommandRunner {
 public:
  CommandOutput run(CommandSpec spec, std::stop_token token) const override {
    if (!is_collector_call(spec)) return demo_command_success("hostname 203.0.113.10\nuser root\nport 22\n");
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The predicate is never true, so neither a notification nor a spurious wake-up ends the wait;
    // a stop request does. This overload with a stop token is why the condition variable is the
    // "any" kind.
    changed_.wait(lock, token, [] { return false; });
    CommandOutput stopped;
    stopped.cancelled = true;
    return stopped;
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  // The members are mutable because run() is const and still has to lock and count.
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  mutable int waiting_ = 0;
};

TEST(HealthRunExit, TheSchedulerWaitsForItsRunsAndNothingOfThemOutlivesTheWait) {
  testing::TempDir dir;
  std::shared_ptr<Database> db = open_one_server_database(dir);
  auto runner = std::make_shared<StoppedOnlyRunner>();
  auto tools = std::make_shared<const SshTools>(SshTools::create(dir.path() / "known_hosts"));
  auto scheduler = std::make_shared<HealthScheduler>(db, std::make_shared<SshService>(SshService{runner, tools}),
                                                     std::make_shared<ProgressLog>(), false);

  const HealthRun run = must(scheduler->start_health_run(RunScope::server, {"s1"}, "s1"));
  // Waits until the check is inside the runner, so that the shutdown meets a check that really
  // hangs.
  ASSERT_TRUE(eventually([&] { return runner->waiting() == 1; }));
  EXPECT_TRUE(scheduler->runs().is_registered(run.id));
  scheduler->runs().shut_down();
  EXPECT_TRUE(scheduler->wait_for_runs(std::chrono::steady_clock::now() + testing::kHangLimit));
  // The run's thread has let go of all it held, the scheduler too.
  EXPECT_FALSE(scheduler->runs().is_registered(run.id));
  // The server is free for another run again.
  EXPECT_FALSE(scheduler->in_flight().contains("s1"));
  // One reference is the test's own. A higher count would mean that something of the run still
  // holds the scheduler.
  EXPECT_EQ(scheduler.use_count(), 1);
}

}  // namespace
}  // namespace corvane
