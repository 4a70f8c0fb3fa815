// The start of a health run over a large fleet beside the other commands: check_all_health over
// 20,000 servers with SSH settings, and a get_overview_summary sent 50 ms after it, against the same
// overview on its own (the floor). Each run is cancelled once it has answered, so no check is timed.
//
// CVN_BENCH_SERVERS changes the fleet; CVN_BENCH_DIR keeps it in that folder (and reuses one
// already built there) instead of a temporary one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "bench_fleet_dir.h"
#include "commands/command_table.h"
#include "health/runs/scheduler.h"
#include "persistence/db.h"
#include "ssh/scripted_command_runner.h"
#include "ssh/ssh_service.h"
#include "ssh/ssh_tools.h"
#include "util/time.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class NullShell final : public Shell {
 public:
  std::expected<void, std::string> emit_event(std::string_view, std::string) override { return {}; }
  std::expected<void, std::string> open_link(std::string_view) override { return {}; }
};

class NullEvents final : public HealthEventSink {
 public:
  void emit_run_progress(const HealthRunProgress&) override {}
  void emit_data_changed(std::string_view) override {}
};

// Every ssh command fails at once, as to a host that refuses: the few checks that start before
// the cancellation reaches them end quickly.
CommandOutput refused(const CommandSpec&) {
  CommandOutput out;
  out.exit_code = 255;
  out.stderr = "ssh: connect to host 203.0.113.1 port 22: Connection refused\n";
  return out;
}

class Fleet {
 public:
  Fleet() {
    db_ = must(Database::open(dir_.path() / "corvane.sqlite"));
    const auto existing = must(db_->step([](Connection& c) {
      return c.query_optional("SELECT COUNT(*) FROM servers", [](Row& row) { return row.i64(0); });
    }));
    if (existing.value_or(0) == 0) build(bench::env_int("CVN_BENCH_SERVERS", 20000));

    auto app = std::make_shared<AppHandle>(std::make_shared<NullShell>());
    auto state = std::make_shared<AppState>();
    state->db = db_;
    state->ssh = std::make_shared<SshService>(
        SshService{std::make_shared<ScriptedCommandRunner>(&refused, std::chrono::milliseconds(0)),
                   std::make_shared<const SshTools>(SshTools::create(dir_.path() / "known_hosts"))});
    state->events = std::make_shared<NullEvents>();
    state->scheduler = std::make_shared<HealthScheduler>(db_, state->ssh, state->events, false);
    scheduler_ = state->scheduler;
    app->register_state(std::move(state));
    app_ = std::move(app);
  }
  ~Fleet() {
    app_.reset();
    scheduler_.reset();
    db_.reset();
  }

  struct Answer {
    double ms;
    std::string json;
  };
  // The command's answer, timed from the call.
  Answer call(std::string_view name) const {
    const auto start = Clock::now();
    CommandReply reply = find_command(name)(CommandArgs(app_, name, Json::object()));
    if (!reply.ok) throw std::runtime_error(std::string(name) + ": " + reply.json);
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), std::move(reply.json)};
  }

  // Cancels the run and waits until its task has ended, so its servers are free for the next.
  void end_run(const std::string& run_id) {
    scheduler_->runs().cancel_run(run_id);
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (scheduler_->runs().is_registered(run_id)) {
      if (Clock::now() > deadline) throw std::runtime_error("the run did not end");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  void build(int servers) {
    const UtcTime now = utc_now();
    must(db_->step([&](Connection& c) {
      return c.transaction([&](Connection& tx) -> Result<void> {
        const std::string t = now_rfc3339();
        for (int a = 0; a < 20; ++a) {
          must(
              tx.execute("INSERT INTO dizoz_accounts (id, display_name, secret_ref, status, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, 'active', ?4, ?4)",
                         "acct-" + std::to_string(a), "Company " + std::to_string(a), "acct:" + std::to_string(a), t));
        }
        for (int s = 0; s < servers; ++s) {
          const std::string id = "srv-" + std::to_string(s);
          must(
              tx.execute("INSERT INTO servers (id, account_id, dizoz_server_id, name, ip_address, ssh_port, tags_json, "
                         "sites_json, first_synced_at, last_synced_at) VALUES (?1, ?2, ?3, ?4, '203.0.113.1', 22, "
                         "'[\"prod\"]', '[{\"name\":\"shop.test\",\"status\":\"installed\",\"aliases\":[]}]', ?5, ?5)",
                         id, "acct-" + std::to_string(s % 20), s, "web-" + std::to_string(s), t));
          must(tx.execute(
              "INSERT INTO server_ssh_config (server_id, mode, host, port, username, created_at, updated_at) "
              "VALUES (?1, 'manual', '203.0.113.1', 22, 'root', ?2, ?2)",
              id, t));
          for (int k = 0; k < 3; ++k) {
            must(tx.execute(
                "INSERT INTO health_samples (id, server_id, sampled_at, successful, status, schema_version, "
                "duration_ms, cpu_percent, "
                "evaluation_json) VALUES (?1, ?2, ?3, 1, 'healthy', 1, 800, 12.5, "
                "'{\"status\":\"healthy\",\"summary\":\"All good\",\"rules\":[]}')",
                id + "-" + std::to_string(k), id, format_rfc3339_utc(now - std::chrono::minutes(15 * (3 - k)), true)));
          }
        }
        return {};
      });
    }));
    must(db_->step([](Connection& c) { return c.execute_batch("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);"); }));
  }

  bench::BenchFleetDir dir_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<HealthScheduler> scheduler_;
  std::shared_ptr<AppHandle> app_;
};

Fleet& fleet() {
  static Fleet instance;
  return instance;
}

// The floor: the overview with nothing else under way.
void BM_OverviewAlone(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(fleet().call("get_overview_summary").ms / 1000.0);
}
BENCHMARK(BM_OverviewAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// check_all_health's own answer, and the overview sent 50 ms after it: the overview's time is the
// iteration's, the start's a counter.
void BM_OverviewDuringRunStart(benchmark::State& state) {
  double start_ms = 0;
  for (auto _ : state) {
    auto started = std::async(std::launch::async, [] { return fleet().call("check_all_health"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double overview_ms = fleet().call("get_overview_summary").ms;
    const Fleet::Answer run = started.get();
    start_ms += run.ms;
    fleet().end_run(Json::parse(run.json).at("id").get<std::string>());
    state.SetIterationTime(overview_ms / 1000.0);
  }
  state.counters["check_all_ms"] = start_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverviewDuringRunStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvane
