// The server list and the accounts list on a fleet of 2,000 servers in 20 accounts with 100
// samples each, against the same statements run by SQLite alone: stepped through the C API
// without decoding, and through the sqlite3 shell on the same file (its own ".timer").
//
// CVN_BENCH_SERVERS and CVN_BENCH_SAMPLES change the fleet; CVN_BENCH_DIR keeps it in that folder
// (and reuses one already built there) instead of a temporary one. The shell is /usr/bin/sqlite3.
//
// BM_FleetSizes takes fleets of 2,000 to 20,000 servers (each in a folder fleet-N of its own under
// CVN_BENCH_DIR) and gives, per size, the time per server of the list and of the overview beside
// their raw SQL, and the resident memory each side adds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app_state.h"
#include "bench_fleet_dir.h"
#include "commands/command_table.h"
#include "core/process_entry.h"
#include "persistence/db.h"
#include "persistence/page_cache.h"
#include "persistence/repositories/accounts.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/server_list.h"
#include "util/time.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Unwraps a Result and turns its error into an exception, so a failed statement ends the benchmark
// instead of being timed as a fast success.
template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message);
  // For Result<void> there is nothing to hand back, and this branch is not compiled.
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Servers are dealt out by s % kAccounts, so 2,000 servers give 100 to each account.
constexpr int kAccounts = 20;

// An evaluation and a report of about the size real checks store.
std::string evaluation_json(bool successful) {
  // A failed check has no rules to list, so its text is much shorter than that of a successful
  // one.
  if (!successful) {
    return R"({"status":"unreachable","summary":"Host unreachable","rules":[]})";
  }
  return R"({"status":"warning","summary":"1 warning","rules":[)"
         R"({"metric":"cpu","level":"ok","message":"CPU 23.5%","value":23.5,"threshold":80.0},)"
         R"({"metric":"memory","level":"warning","message":"Memory 86.0%","value":86.0,"threshold":85.0},)"
         R"({"metric":"disk:/","level":"ok","message":"Disk / 41.0%","value":41.0,"threshold":80.0},)"
         R"({"metric":"load","level":"ok","message":"Load per core 0.21","value":0.21,"threshold":1.5}]})";
}

// Twelve services and one filesystem. The text is the same for every successful sample; only its
// length matters to the reads.
std::string report_json() {
  std::string report = R"({"schemaVersion":1,"host":{"hostname":"web-1","kernel":"6.1.0-18-amd64"},"services":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) report += ',';
    report += R"({"name":"unit-)" + std::to_string(i) + R"(.service","state":"active","subState":"running"})";
  }
  report += R"(],"filesystems":[{"mount":"/","total":85899345920,"used":35218731827,"percent":41.0}]})";
  return report;
}

// Owns one fleet's folder and database. The member order matters: path_ is computed from dir_, and
// on destruction db_ lets go of the database before dir_ is destroyed.
class Fleet {
 public:
  Fleet() : Fleet("", bench::env_int("CVN_BENCH_SERVERS", 2000)) {}
  // The sizes count only when the servers table is empty. A kept folder holding 2,000 servers is
  // used as it stands even if 5,000 are asked for, which is why measure_size puts the size in the
  // folder's name.
  Fleet(const std::string& sub, int servers) : dir_(sub), path_(dir_.path() / "corvane.sqlite") {
    db_ = must(Database::open(path_));
    const auto existing = must(db_->step([](Connection& c) {
      return c.query_optional("SELECT COUNT(*) FROM servers", [](Row& row) { return row.i64(0); });
    }));
    if (existing.value_or(0) == 0) build(servers, bench::env_int("CVN_BENCH_SAMPLES", 100));
  }

  Database& db() { return *db_; }
  const std::shared_ptr<Database>& shared_db() const { return db_; }
  const fs::path& path() const { return path_; }

 private:
  // Fills all tables in one transaction, which spares a commit per row. With the default 2,000
  // servers and 100 samples that is 200,000 samples, 20,000 of them failed with an error row each.
  void build(int servers, int samples) {
    // The long texts are made once, outside the loops, and bound again for each row.
    const std::string report = report_json();
    const std::string good = evaluation_json(true);
    const std::string bad = evaluation_json(false);
    const UtcTime now = utc_now();
    must(db_->step([&](Connection& c) {
      return c.transaction([&](Connection& tx) -> Result<void> {
        const std::string t = now_rfc3339();
        for (int a = 0; a < kAccounts; ++a) {
          const std::string id = "acct-" + std::to_string(a);
          // Names count down while ids count up (acct-0 is Company 20), so the order by name is
          // not the order of insertion and the sort has work to do.
          must(
              tx.execute("INSERT INTO dizoz_accounts (id, display_name, color, secret_ref, status, created_at, "
                         "updated_at) VALUES (?1, ?2, '#336699', ?3, 'active', ?4, ?4)",
                         id, "Company " + std::to_string(kAccounts - a), "acct:" + id, t));
        }
        // These go in before the SSH settings below, which refer to them by id; prof-2 is the one
        // that uses the private address.
        for (int p = 0; p < 3; ++p) {
          must(tx.execute(
              "INSERT INTO connection_profiles (id, name, username, port, address, created_at, updated_at) "
              "VALUES (?1, ?2, 'deploy', NULL, ?3, ?4, ?4)",
              "prof-" + std::to_string(p), "Profile " + std::to_string(p), p == 2 ? "private" : "public", t));
        }
        // As with the accounts, names run against the ids: of 2,000 servers srv-0 is Web-2000 and
        // srv-1999 is Web-1.
        for (int s = 0; s < servers; ++s) {
          const std::string id = "srv-" + std::to_string(s);
          must(tx.execute(
              "INSERT INTO servers (id, account_id, dizoz_server_id, organization_slug, organization_name, name, "
              "ip_address, private_ip_address, provider, region, size, php_version, database_type, ssh_port, is_ready, "
              "revoked, tags_json, sites_json, first_synced_at, last_synced_at) VALUES (?1, ?2, ?3, 'org', 'Org', ?4, "
              "?5, '10.0.0.1', 'hetzner', 'fsn1', 'cx21', 'php8.3', 'mysql8', 22, 1, 0, '[\"prod\",\"eu\"]', ?6, ?7, "
              "?7)",
              id, "acct-" + std::to_string(s % kAccounts), s, "Web-" + std::to_string(servers - s),
              "203.0.113." + std::to_string(s % 250),
              R"([{"name":"shop.test","status":"installed","aliases":["www.shop.test"]},{"name":"api.test","status":null,"aliases":[]}])",
              t));
          // Odd servers get no SSH settings, so the list meets all three cases: srv-1 has none,
          // srv-2 is manual with a host, and srv-4 goes through a profile, prof-1, with no host of
          // its own.
          if (s % 2 == 0) {
            const bool profile = s % 4 == 0;
            must(
                tx.execute("INSERT INTO server_ssh_config (server_id, mode, host, port, username, created_at, "
                           "updated_at, connection_profile_id) VALUES (?1, ?2, ?3, 22, 'root', ?4, ?4, ?5)",
                           id, profile ? "profile" : "manual", profile ? std::nullopt : std::optional<std::string>("h"),
                           t, profile ? std::optional<std::string>("prof-" + std::to_string(s % 3)) : std::nullopt));
          }
          for (int k = 0; k < samples; ++k) {
            // One sample in ten fails, shifted by the server's number so that failures do not all
            // fall at the same age. With 100 samples the newest is k = 99, which fails for srv-1,
            // srv-11, srv-21 and so on.
            const bool successful = (s + k) % 10 != 0;
            const std::string sample_id = id + "-" + std::to_string(k);
            // Samples lie 15 minutes apart and end 15 minutes before the build: of 100, k = 99 is
            // 15 minutes old and k = 0 is 1,500 minutes, or 25 hours. Times are fixed at the
            // build, so a kept fleet grows older with each reuse.
            const std::string sampled_at = format_rfc3339_utc(now - std::chrono::minutes(15 * (samples - k)), true);
            must(tx.execute(
                "INSERT INTO health_samples (id, server_id, sampled_at, successful, status, schema_version, "
                "duration_ms, ssh_latency_ms, cpu_percent, cpu_count, load1, load5, load15, mem_total, mem_used, "
                "mem_percent, root_total, root_used, root_percent, uptime_seconds, evaluation_json, report_json) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 1, 840, 120, ?6, ?7, 0.42, 0.4, 0.38, 4123176960, 1979124940, ?8, "
                "85899345920, 35218731827, ?9, 1234567, ?10, ?11)",
                sample_id, id, sampled_at, successful, successful ? "warning" : "unreachable",
                successful ? std::optional<double>(23.5) : std::nullopt,
                successful ? std::optional<std::int64_t>(2) : std::nullopt,
                successful ? std::optional<double>(48.0) : std::nullopt,
                successful ? std::optional<double>(41.0) : std::nullopt, successful ? good : bad,
                successful ? std::optional<std::string>(report) : std::nullopt));
            // Follows the sample it points to. The first failure of srv-1 is at k = 9, giving
            // sample srv-1-9 and error srv-1-9-e.
            if (!successful) {
              must(
                  tx.execute("INSERT INTO health_errors (id, sample_id, server_id, occurred_at, kind, detail) "
                             "VALUES (?1, ?2, ?3, ?4, 'ssh_unavailable', 'ssh: connect to host: No route to host')",
                             sample_id + "-e", sample_id, id, sampled_at));
            }
          }
        }
        return {};
      });
    }));
    // Runs after the transaction because SQLite refuses a checkpoint inside one. ANALYZE gives the
    // query planner its statistics, and the checkpoint moves the rows from the write-ahead log
    // into the main file, so that later readers do not have to go through a large log.
    must(db_->step([](Connection& c) { return c.execute_batch("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);"); }));
  }

  bench::BenchFleetDir dir_;
  fs::path path_;
  std::shared_ptr<Database> db_;
};

// Built on first use, so a run filtered to BM_FleetSizes never builds it. The benchmarks here
// either fetch it before their loop or report their time by hand, which keeps the build out of the
// timings.
Fleet& fleet() {
  static Fleet instance;
  return instance;
}

// Reads and decodes the whole list in each round; freeing the items falls inside the round as
// well.
void BM_ServerList(benchmark::State& state) {
  Database& db = fleet().db();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto items = must(db.step([](Connection& c) { return fetch_server_list(c, std::nullopt, 24); }));
    entries = items.size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["servers"] = static_cast<double>(entries);
}
BENCHMARK(BM_ServerList)->Unit(benchmark::kMillisecond);

// The same list handed out in runs of the given size, each run ready before the next is read.
void BM_ServerListInRuns(benchmark::State& state) {
  Database& db = fleet().db();
  const auto run_size = static_cast<std::size_t>(state.range(0));
  std::size_t entries = 0;
  for (auto _ : state) {
    // Reset in each round so that the counter shows one pass over the list, not the sum of all
    // rounds.
    entries = 0;
    must(db.step([&](Connection& c) {
      // Counts and drops each run as it comes, so the runs are never gathered into one list here.
      // On 2,000 servers the sizes below range from twenty runs of 100 to a single one.
      return fetch_server_list_in_runs(c, 24, run_size, [&](ServerListRun run, bool) -> Result<void> {
        entries += run.size();
        benchmark::DoNotOptimize(run);
        return {};
      });
    }));
  }
  state.counters["servers"] = static_cast<double>(entries);
}
BENCHMARK(BM_ServerListInRuns)->Arg(100)->Arg(250)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// BM_ServerList plus the writing of the JSON, so the difference between the two is the cost of the
// writer. The text is written after the database step has returned.
void BM_ServerListAsJson(benchmark::State& state) {
  Database& db = fleet().db();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto items = must(db.step([](Connection& c) { return fetch_server_list(c, std::nullopt, 24); }));
    JsonWriter w;
    w.begin_array();
    for (const auto& item : items) write_server_list_item(w, item);
    w.end_array();
    bytes = w.text().size();
    benchmark::DoNotOptimize(w);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ServerListAsJson)->Unit(benchmark::kMillisecond);

// The decoded side of the accounts comparison; BM_RawCApiAccountsSql and BM_ShellAccountsSql are
// its floors.
void BM_AccountsList(benchmark::State& state) {
  Database& db = fleet().db();
  for (auto _ : state) {
    auto accounts = must(db.step([](Connection& c) { return fetch_accounts(c); }));
    benchmark::DoNotOptimize(accounts);
  }
}
BENCHMARK(BM_AccountsList)->Unit(benchmark::kMillisecond);

// Stands in for the window behind an AppHandle: both calls report success and do nothing.
class NullShell final : public Shell {
 public:
  std::expected<void, std::string> emit_event(std::string_view, std::string) override { return {}; }
  std::expected<void, std::string> open_link(std::string_view) override { return {}; }
};

// The commands as the dispatcher runs them (arguments, database step, JSON answer), without the
// thread the dispatcher starts for each call.
std::shared_ptr<AppHandle> app_on(const Fleet& fleet) {
  // The allocator as the program sets it up; CVN_BENCH_DEFAULT_MALLOC=1 leaves glibc's defaults.
  if (bench::env_int("CVN_BENCH_DEFAULT_MALLOC", 0) == 0) tune_allocator();
  auto handle = std::make_shared<AppHandle>(std::make_shared<NullShell>());
  auto state = std::make_shared<AppState>();
  // The database is the one part of the state set here; a command that needs SSH or the scheduler
  // cannot be measured through this handle.
  state->db = fleet.shared_db();
  handle->register_state(std::move(state));
  return handle;
}

std::shared_ptr<AppHandle> command_app() {
  // The fleet is completed while this initialiser runs, so at exit the handle, which shares its
  // database, is destroyed first.
  static const std::shared_ptr<AppHandle> app = app_on(fleet());
  return app;
}

// Times a command from its arguments to its JSON answer. The lookup by name is done once before
// the loop and is not part of the figure.
void run_command(benchmark::State& state, std::string_view name, const Json& args) {
  const auto app = command_app();
  const CommandBody body = find_command(name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    CommandReply reply = body(CommandArgs(app, name, args));
    // An error answer may come back much sooner than a real one, so it stops the run instead of
    // lowering the time.
    if (!reply.ok) throw std::runtime_error(reply.json);
    bytes = reply.json.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_ListServersCommand(benchmark::State& state) { run_command(state, "list_servers", Json::object()); }
BENCHMARK(BM_ListServersCommand)->Unit(benchmark::kMillisecond);

// The id exists only in a fleet of at least 1,001 servers, since ids start at srv-0.
void BM_GetServerCommand(benchmark::State& state) { run_command(state, "get_server", {{"id", "srv-1000"}}); }
BENCHMARK(BM_GetServerCommand)->Unit(benchmark::kMillisecond);

void BM_OverviewCommand(benchmark::State& state) { run_command(state, "get_overview_summary", Json::object()); }
BENCHMARK(BM_OverviewCommand)->Unit(benchmark::kMillisecond);

// The overview's own statements: the servers' count facts, the newest sample time, the number of
// accounts and the running run.
std::vector<std::string> overview_statements() {
  // The first two statements come from the program's own functions; the other two are spelled out
  // here and have to be kept in step with the overview by hand.
  return {server_count_facts_statement(), last_sampled_at_statement(), "SELECT COUNT(*) FROM dizoz_accounts",
          "SELECT " + std::string(kHealthRunColumns) +
              " FROM health_runs WHERE status = 'running' ORDER BY started_at DESC LIMIT 1"};
}

// The same statements stepped through the C API, every column fetched but nothing decoded.
void step_raw(sqlite3* db, const std::string& sql) {
  // Prepared anew on each call, so the floor includes SQLite's parsing and planning.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  const int columns = sqlite3_column_count(stmt);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Asking for the text makes SQLite load the whole value, overflow pages of long columns
    // included, and turn numbers into text. Stepping alone would leave that work out.
    for (int i = 0; i < columns; ++i) benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
  }
  sqlite3_finalize(stmt);
}

// A read-only handle on the fleet with the page cache the program fits to it, so that the floor
// reads from memory what the program reads from memory.
sqlite3* open_raw(const fs::path& path) {
  // The caller owns the returned handle and closes it with sqlite3_close.
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM servers", -1, &count, nullptr);
  if (sqlite3_step(count) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  const std::int64_t servers = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  // A negative cache_size is in KiB, a positive one in pages. The setting belongs to the
  // connection, not to the file, so each raw handle needs it again.
  const std::string cache_size = "PRAGMA cache_size = -" + std::to_string(page_cache_kib_for(servers));
  if (sqlite3_exec(db, cache_size.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  return db;
}

void BM_RawCApiServerListSql(benchmark::State& state) {
  const auto statements = server_list_statements();
  // One handle for all rounds, so pages read in the first are still cached in the later ones.
  sqlite3* db = open_raw(fleet().path());
  for (auto _ : state) {
    for (const auto& sql : statements) step_raw(db, sql);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_RawCApiServerListSql)->Unit(benchmark::kMillisecond);

// The command and its raw SQL taken in turns on one warm handle each, so that a machine whose
// load drifts weighs on both alike: the quickest of each over the rounds, and their ratio.
void BM_ListServersBesideRawSql(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto app = command_app();
  const CommandBody body = find_command("list_servers");
  const auto statements = server_list_statements();
  sqlite3* db = open_raw(fleet().path());
  const auto ms_of = [](auto&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto command = [&] {
    CommandReply reply = body(CommandArgs(app, "list_servers", Json::object()));
    if (!reply.ok) throw std::runtime_error(reply.json);
    benchmark::DoNotOptimize(reply);
  };
  const auto raw = [&] {
    for (const auto& sql : statements) step_raw(db, sql);
  };
  // One untimed turn of each fills both page caches before the first measured round.
  command();
  raw();
  // Higher than any real time, so the first round always replaces it.
  double best_command = 1e300;
  double best_raw = 1e300;
  for (auto _ : state) {
    const double command_ms = ms_of(command);
    best_command = std::min(best_command, command_ms);
    best_raw = std::min(best_raw, ms_of(raw));
    // The reported time is the command's alone; the raw statements show only in the counters.
    state.SetIterationTime(command_ms / 1000.0);
  }
  sqlite3_close(db);
  state.counters["command_ms"] = best_command;
  state.counters["raw_sql_ms"] = best_raw;
  // A command at 6 ms over raw SQL at 4 ms gives 1.5: decoding and JSON add half the floor again.
  state.counters["ratio"] = best_command / best_raw;
}
BENCHMARK(BM_ListServersBesideRawSql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_RawCApiAccountsSql(benchmark::State& state) {
  const std::string sql = account_query("ORDER BY a.display_name COLLATE NOCASE");
  sqlite3* db = open_raw(fleet().path());
  for (auto _ : state) step_raw(db, sql);
  sqlite3_close(db);
}
BENCHMARK(BM_RawCApiAccountsSql)->Unit(benchmark::kMillisecond);

// The sqlite3 shell's own timing of the statements (".timer"), summed; process start-up and the
// shell's output formatting of the rows it throws away count as in any shell run.
double shell_seconds(const std::vector<std::string>& statements) {
  // Written beside the database and overwritten by each call.
  const fs::path script = fleet().path().parent_path() / "statements.sql";
  {
    // The stream lives in a block of its own so that it is flushed and closed before the shell
    // reads the script.
    std::ofstream out(script);
    // Rows go to /dev/null while the timer's lines still reach standard output, which is the pipe
    // read below.
    out << ".timer on\n.output /dev/null\n";
    for (const auto& sql : statements) out << sql << ";\n";
  }
  const std::string command = "/usr/bin/sqlite3 -batch '" + fleet().path().string() + "' < '" + script.string() + "'";
  // The deleter is pclose, so the shell is waited for on every way out, the exceptions included.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) throw std::runtime_error("cannot start the sqlite3 shell");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
  static const std::regex timer(R"(Run Time: real ([0-9.]+))");
  double total = 0;
  int found = 0;
  // Each match adds its wall-clock seconds: lines with real 0.012 and real 0.003 sum to 0.015. The
  // user and sys figures are left aside.
  for (std::sregex_iterator it(output.begin(), output.end(), timer), end; it != end; ++it, ++found) {
    total += std::stod((*it)[1]);
  }
  // One timer line is expected per statement. A different count means that a statement failed or
  // the output has another form, and a partial sum would look like a fast run.
  if (found != static_cast<int>(statements.size())) throw std::runtime_error("unexpected shell output: " + output);
  return total;
}

void BM_ShellServerListSql(benchmark::State& state) {
  const auto statements = server_list_statements();
  // The iteration's time is the sum the shell reported, not how long the call took, so writing the
  // script and parsing the output stay out of it.
  for (auto _ : state) state.SetIterationTime(shell_seconds(statements));
}
BENCHMARK(BM_ShellServerListSql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RawCApiOverviewSql(benchmark::State& state) {
  const auto statements = overview_statements();
  sqlite3* db = open_raw(fleet().path());
  for (auto _ : state) {
    for (const auto& sql : statements) step_raw(db, sql);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_RawCApiOverviewSql)->Unit(benchmark::kMillisecond);

void BM_ShellOverviewSql(benchmark::State& state) {
  const auto statements = overview_statements();
  for (auto _ : state) state.SetIterationTime(shell_seconds(statements));
}
BENCHMARK(BM_ShellOverviewSql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ShellAccountsSql(benchmark::State& state) {
  const std::vector<std::string> statements = {account_query("ORDER BY a.display_name COLLATE NOCASE")};
  for (auto _ : state) state.SetIterationTime(shell_seconds(statements));
}
BENCHMARK(BM_ShellAccountsSql)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Resident memory and minor page faults of this process so far.
struct ProcessMemory {
  double rss_mib = 0;
  // Counted since the process started, so only the difference of two readings says anything.
  double faults = 0;

  static ProcessMemory now() {
    ProcessMemory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // The kernel gives kB: 51,200 becomes 50 MiB.
      if (line.starts_with("VmRSS:")) memory.rss_mib = std::stod(line.substr(6)) / 1024.0;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    memory.faults = static_cast<double>(usage.ru_minflt);
    return memory;
  }
};

// One fleet size, measured in a child process of its own so that its resident memory is its own:
// the figures come back through a pipe, in the order of kSizeFigures.
constexpr std::array<const char*, 10> kSizeFigures = {"list_us_per_server",
                                                      "list_raw_us_per_server",
                                                      "list_ratio",
                                                      "list_faults_per_call",
                                                      "overview_us_per_server",
                                                      "overview_raw_us_per_server",
                                                      "overview_ratio",
                                                      "command_rss_mib",
                                                      "raw_rss_mib",
                                                      "servers"};

// Runs in the child that BM_FleetSizes forks. The order is part of the measurement: memory at the
// start, then the commands warmed up, then the raw handle warmed up, and only then the timed
// rounds, so that each memory reading covers one side.
std::array<double, kSizeFigures.size()> measure_size(int servers, int rounds) {
  using Clock = std::chrono::steady_clock;
  // Before anything is allocated, as the program does.
  if (bench::env_int("CVN_BENCH_DEFAULT_MALLOC", 0) == 0) tune_allocator();
  const ProcessMemory start = ProcessMemory::now();
  // A fleet of its own, not the shared one. If it has to be built first, that happens after the
  // starting memory reading and so counts towards the commands' share.
  Fleet fleet("fleet-" + std::to_string(servers), servers);
  const auto app = app_on(fleet);
  const CommandBody list = find_command("list_servers");
  const CommandBody overview = find_command("get_overview_summary");
  const auto ms_of = [](auto&& work) {
    const auto begin = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  };
  const auto call = [&](const CommandBody& body, std::string_view name) {
    // The name is copied because it is a parameter of the outer lambda, gone once that returns;
    // body refers to list or overview above, which live to the end of the function.
    return [&, name] {
      CommandReply reply = body(CommandArgs(app, name, Json::object()));
      if (!reply.ok) throw std::runtime_error(reply.json);
      benchmark::DoNotOptimize(reply);
    };
  };
  const auto list_command = call(list, "list_servers");
  const auto overview_command = call(overview, "get_overview_summary");
  // Fills the caches, so the memory reading that follows includes them and the rounds start warm.
  list_command();
  overview_command();
  const ProcessMemory commands = ProcessMemory::now();

  const auto list_statements = server_list_statements();
  const auto summary_statements = overview_statements();
  sqlite3* db = open_raw(fleet.path());
  const auto raw = [&](const std::vector<std::string>& statements) {
    // Keeps a reference to the vector it was given, so it must be called with one that outlives
    // it, as the two above do, and not with a temporary.
    return [&] {
      for (const auto& sql : statements) step_raw(db, sql);
    };
  };
  const auto list_raw = raw(list_statements);
  const auto overview_raw = raw(summary_statements);
  list_raw();
  overview_raw();
  // The commands' caches are still held here, so the growth since the previous reading is what the
  // raw side adds.
  const ProcessMemory raws = ProcessMemory::now();

  // In order: list command, list raw, overview command, overview raw. Command and raw alternate
  // within a round so that a change in the machine's load touches both.
  std::array<double, 4> best{1e300, 1e300, 1e300, 1e300};
  double list_faults = 0;
  for (int round = 0; round < rounds; ++round) {
    const double faults_before = ProcessMemory::now().faults;
    best[0] = std::min(best[0], ms_of(list_command));
    // Faults are summed and later averaged over the rounds, whereas times keep the quickest round.
    list_faults += ProcessMemory::now().faults - faults_before;
    best[1] = std::min(best[1], ms_of(list_raw));
    best[2] = std::min(best[2], ms_of(overview_command));
    best[3] = std::min(best[3], ms_of(overview_raw));
  }
  sqlite3_close(db);
  const double n = servers;
  // The order must match kSizeFigures, since values are paired with names by position alone. Times
  // go from ms per call to microseconds per server: 10 ms on 2,000 servers is 10 * 1000 / 2000 =
  // 5.
  return {best[0] * 1000 / n,
          best[1] * 1000 / n,
          best[0] / best[1],
          list_faults / rounds,
          best[2] * 1000 / n,
          best[3] * 1000 / n,
          best[2] / best[3],
          commands.rss_mib - start.rss_mib,
          raws.rss_mib - commands.rss_mib,
          n};
}

// The command and its raw SQL taken in turns on one warm handle each, the quickest of each over
// the rounds (CVN_BENCH_ROUNDS, 10 by default), per server.
void BM_FleetSizes(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  const int rounds = bench::env_int("CVN_BENCH_ROUNDS", 10);
  std::array<double, kSizeFigures.size()> figures{};
  for (auto _ : state) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    // The child starts as a copy of this process, which is why measure_size subtracts a starting
    // reading instead of reporting plain totals.
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      ::close(pipe_ends[0]);
      int code = 0;
      // No exception may leave this branch: the child would carry on in the parent's code as a
      // second benchmark run. It turns into exit code 1 instead.
      try {
        const auto measured = measure_size(servers, rounds);
        // Ten doubles, 80 bytes, sent as they lie in memory; both ends are the same program. A
        // pipe takes so small a write in one piece.
        if (::write(pipe_ends[1], measured.data(), sizeof measured) != static_cast<ssize_t>(sizeof measured)) code = 1;
      } catch (const std::exception& error) {
        std::cerr << "fleet of " << servers << ": " << error.what() << "\n";
        code = 1;
      }
      ::_exit(code);
    }
    ::close(pipe_ends[1]);
    // Waits until the child has written or ended. The parent closed its own write end just before,
    // so a child that dies early gives end of file here instead of a read that never returns.
    const ssize_t got = ::read(pipe_ends[0], figures.data(), sizeof figures);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Both must hold: all the bytes arrived and the child exited normally with 0. A child killed
    // by a signal fails the WIFEXITED test.
    if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("the fleet of " + std::to_string(servers) + " was not measured");
    // Back from microseconds per server to seconds for the whole list: 5 * 2000 / 1e6 = 0.01 s.
    state.SetIterationTime(figures[0] * servers / 1e6);
  }
  for (std::size_t i = 0; i < kSizeFigures.size(); ++i) state.counters[kSizeFigures[i]] = figures[i];
}
// A single iteration, because the rounds are repeated inside the child; more would fork and warm
// up a new process each time.
BENCHMARK(BM_FleetSizes)
    ->Arg(2000)
    ->Arg(6000)
    ->Arg(12000)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
