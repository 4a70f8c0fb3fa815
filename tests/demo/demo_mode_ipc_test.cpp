// Demo mode through the headless driver: a first start seeds the fictional fleet, and the whole
// program then runs on it without the network, OpenSSH or a session bus. The driver runs in its
// own network and mount namespaces with tripwires over the OpenSSH programs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>

#include "demo/demo_dizoz_api.h"
#include "demo/demo_seed.h"
#include "persistence/db.h"
#include "ssh/system_command_runner.h"
#include "support/ipc_process.h"
#include "support/program_home.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/time_parse.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::IpcProcess;

// One demo installation for a test: a home directory that outlives the single processes, and apart
// from it a directory with the tripwire script and its log. Calling start() again gives a new
// process on the same home, which is how the tests get a later start.
class DemoHome {
 public:
  DemoHome() {
    // The log path is written into the script inside single quotes, so it must not hold one
    // itself. $0 is the path the program was called by and so names the replaced tool. Status 99
    // differs from the launcher's 97 for a failed mount.
    testing::write_file(tripwire_, "#!/bin/sh\necho \"$0 $*\" >> '" + tripped_.string() + "'\nexit 99\n");
    // A bind mount shows the file with its own mode, so the tripwire needs the execute bit here;
    // without it a start of ssh would fail and leave nothing in the log.
    std::filesystem::permissions(tripwire_, std::filesystem::perms::owner_all);
  }

  // Private namespaces need root (or a user namespace), as the test machine gives.
  static bool can_isolate() {
    // The user check comes first and spares an ordinary user the trial run. The trial is needed
    // because root in a container may still be refused new namespaces.
    return ::geteuid() == 0 && std::system("/usr/bin/unshare -n -m -- /bin/true >/dev/null 2>&1") == 0;
  }

  // No network, the OpenSSH programs replaced by the tripwire, no session bus in the environment.
  IpcProcess start() {
    return IpcProcess({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}, {"CVN_DEMO", "1"}}, launcher());
  }

  // The program named last runs in the namespaces: unshare and sh exec into it.
  std::vector<std::string> launcher() const {
    // The caller appends the program, which the shell sees as $2; the word sh fills $0 and the
    // tripwire is $1. A failed mount ends the shell with 97 before the program could run against
    // the real tools. The mounts belong to the new namespace alone, and exec lets the program take
    // over the shell's process, so its exit status reaches the caller directly.
    return {"/usr/bin/unshare",
            "-n",
            "-m",
            "--",
            "/bin/sh",
            "-c",
            "for t in ssh ssh-keygen ssh-keyscan; do mount --bind \"$1\" /usr/bin/$t || exit 97; done; exec \"$2\"",
            "sh",
            tripwire_.string()};
  }

  // What the tripwire saw: empty while no outside program was started.
  std::string tripped() const { return std::filesystem::exists(tripped_) ? testing::read_file(tripped_) : ""; }

  std::filesystem::path database_file() const { return home_.data_dir() / "demo.sqlite"; }

 private:
  testing::ProgramHome home_;
  // Has to stay above tripwire_ and tripped_: members are initialised in declaration order, and
  // both paths are built from this directory.
  testing::TempDir tools_;
  std::filesystem::path tripwire_ = tools_ / "tripwire";
  std::filesystem::path tripped_ = tools_ / "tripped";
};

// A first start that has finished: the driver answered and ended. Its overview as it then was.
Json first_start(DemoHome& home) {
  IpcProcess ipc = home.start();
  const auto info = ipc.call(1, "get_app_info");
  const auto overview = ipc.call(2, "get_overview_summary");
  // The driver has to be gone before the caller reads or changes the database file, so that no
  // other process writes to it meanwhile.
  EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
  EXPECT_NE(ipc.stderr_text().find("Corvane started demo=true"), std::string::npos) << ipc.stderr_text();
  if (!info || !overview) {
    ADD_FAILURE() << "no answer: " << ipc.stderr_text();
    return {};
  }
  EXPECT_EQ((*info)["value"]["demoMode"], true);
  return (*overview)["value"];
}

using Rows = std::vector<std::vector<std::string>>;

// The rows of a query, read by the sqlite3 shell: each row its columns as text, NULL as "NULL".
Rows rows(const std::filesystem::path& file, const std::string& sql) {
  // Rows are split at line ends and columns at |, so a query must not return text holding either.
  // A NULL can't be told from the text NULL.
  const CommandOutput out =
      SystemCommandRunner().run({"/usr/bin/sqlite3",
                                 {"-batch", "-noheader", "-nullvalue", "NULL", "-separator", "|", file.string(), sql},
                                 std::nullopt,
                                 60s},
                                {});
  EXPECT_EQ(out.exit_code, 0) << sql << ": " << out.stderr;
  Rows result;
  std::size_t at = 0;
  while (at < out.stdout.size()) {
    // For a last line without a newline, end is npos: substr cuts the oversized length to what is
    // left, and setting at to the size ends the loop.
    const std::size_t end = out.stdout.find('\n', at);
    const std::string line = out.stdout.substr(at, end - at);
    at = end == std::string::npos ? out.stdout.size() : end + 1;
    std::vector<std::string> columns;
    std::size_t from = 0;
    // Takes the text before each bar; the rest after the last bar is pushed below the loop. So x||
    // gives x and two empty columns, and an empty line gives one empty column.
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1) {
      columns.push_back(line.substr(from, bar - from));
    }
    columns.push_back(line.substr(from));
    result.push_back(std::move(columns));
  }
  return result;
}

// For queries that give a single number. Another shape gives -1, which no COUNT returns, so the
// caller's comparison fails; a cell that is not a number, such as NULL, makes stoll throw.
std::int64_t count(const std::filesystem::path& file, const std::string& sql) {
  const Rows found = rows(file, sql);
  return found.size() == 1 && found[0].size() == 1 ? std::stoll(found[0][0]) : -1;
}

// Proves the guard the other tests rely on: an empty tripped() means something only if a started
// tool would have left a line.
TEST(DemoModeIpc, TheTripwireSeesAnOpenSshProgramStarted) {
  if (!DemoHome::can_isolate()) GTEST_SKIP() << "needs unshare -n -m";
  DemoHome home;
  auto words = home.launcher();
  const std::string program = words.front();
  words.erase(words.begin());
  words.push_back("/usr/bin/ssh-keyscan");
  const CommandOutput out = SystemCommandRunner().run({program, words, std::nullopt, 60s}, {});
  EXPECT_EQ(out.exit_code, 99) << out.stderr;
  EXPECT_EQ(home.tripped(), "/usr/bin/ssh-keyscan \n");
}

TEST(DemoModeIpc, FirstStartSeedsTheFleet) {
  if (!DemoHome::can_isolate()) GTEST_SKIP() << "needs unshare -n -m";
  DemoHome home;
  const UtcTime before = std::chrono::system_clock::now();
  const Json overview = first_start(home);
  const UtcTime after = std::chrono::system_clock::now();
  EXPECT_EQ(home.tripped(), "");

  const auto file = home.database_file();
  EXPECT_EQ(rows(file,
                 "SELECT display_name, color, token_hint, dizoz_user_id, dizoz_user_name, status, "
                 "secret_ref = 'acct:' || id FROM dizoz_accounts ORDER BY display_name"),
            (Rows{{"Acme Corp", "#6366f1", "…4a6b", "demo-1", "Demo Ops", "active", "1"},
                  {"Globex Ltd", "#f59e0b", "…b3c2", "demo-2", "Globex Admin", "active", "1"}}));
  EXPECT_EQ(count(file, "SELECT COUNT(*) FROM servers"), 9);
  EXPECT_EQ(count(file, "SELECT COUNT(DISTINCT account_id) FROM servers WHERE dizoz_server_id = 101"), 2);
  EXPECT_EQ(count(file, "SELECT COUNT(*) FROM ssh_profiles"), 9);
  // The left join keeps servers without a config row, and the filter leaves just those. This
  // server is why nine servers stand beside eight configs.
  EXPECT_EQ(rows(file,
                 "SELECT s.name FROM servers s LEFT JOIN server_ssh_config c ON c.server_id = s.id "
                 "WHERE c.server_id IS NULL"),
            (Rows{{"globex-staging"}}));
  EXPECT_EQ(count(file,
                  "SELECT COUNT(*) FROM server_ssh_config c JOIN servers s ON s.id = c.server_id "
                  "WHERE c.mode = 'alias' AND c.profile_alias = s.name AND c.match_confidence = 'high' "
                  "AND c.use_agent = 1 AND c.host IS NULL AND c.connectivity_state = 'configured_untested'"),
            8);

  // The history hangs on one run that is marked completed but counts no checks: nine requested,
  // zero in each result column. The last two columns say that it started and ended at one moment,
  // which is the time of the newest sample.
  EXPECT_EQ(rows(file,
                 "SELECT scope, scope_ref, status, requested, completed, succeeded, failed, cancelled, skipped, "
                 "is_demo, started_at = finished_at, started_at = (SELECT MAX(sampled_at) FROM health_samples) "
                 "FROM health_runs"),
            (Rows{{"all", "NULL", "completed", "9", "0", "0", "0", "0", "0", "1", "1", "1"}}));
  EXPECT_EQ(count(file,
                  "SELECT COUNT(*) FROM health_samples WHERE successful = 1 AND is_demo = 1 "
                  "AND run_id = (SELECT id FROM health_runs)"),
            70);
  EXPECT_EQ(count(file, "SELECT COUNT(*) FROM health_errors"), 0);

  // Per server, oldest first: sample n is n half-days old, with its duration and latency.
  const auto samples = rows(file,
                            "SELECT s.name, h.sampled_at, h.duration_ms, h.ssh_latency_ms, h.cpu_percent, "
                            "h.root_percent, h.report_json IS NOT NULL FROM health_samples h "
                            "JOIN servers s ON s.id = h.server_id ORDER BY s.name, h.sampled_at");
  std::map<std::string, std::vector<std::vector<std::string>>> by_server;
  for (const auto& row : samples) by_server[row[0]].push_back(row);
  std::vector<std::string> names;
  for (const auto& [name, list] : by_server) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"acme-db", "acme-web-1", "acme-web-2", "acme-worker", "globex-app",
                                             "globex-cache", "globex-internal"}));
  std::optional<UtcTime> newest;
  for (const auto& [name, list] : by_server) {
    SCOPED_TRACE(name);
    ASSERT_EQ(list.size(), 10u);
    const UtcTime last = parse_rfc3339(list.back()[1]).value();
    if (!newest) newest = last;
    EXPECT_EQ(last, *newest) << "one moment for every server";
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The list runs from old to new, so n counts down: i = 0 gives n = 10, nine half-days before
      // the last sample; i = 9 gives n = 1, the last sample itself, with a duration of 1437 and a
      // latency of 89.
      const int n = 10 - static_cast<int>(i);
      EXPECT_EQ(parse_rfc3339(list[i][1]).value(), last - (n - 1) * 12h);
      EXPECT_EQ(list[i][2], std::to_string(37 * n + 1400));
      EXPECT_EQ(list[i][3], std::to_string(9 * n + 80));
      EXPECT_EQ(list[i][6], "1");
      // The newest sample, n = 1, comes to about 19.2; n = 4 would fall below zero and is held at
      // the floor of 1.
      if (name == "globex-cache") {
        // Two CPUs: the reading has a resolution of half a percent.
        EXPECT_NEAR(std::stod(list[i][4]), std::max(1.0, 9.0 + 12.0 * std::sin(7.3 * n)), 0.5) << n;
      }
      if (name == "globex-app") {
        EXPECT_NEAR(std::stod(list[i][5]), 93.2 - 0.35 * n, 0.01) << n;
      }
    }
  }
  // With no samples the loop above never runs and newest stays empty, but it is dereferenced
  // below.
  ASSERT_TRUE(newest);
  // The newest readings decide: two healthy, two warnings, three critical, two never checked.
  EXPECT_EQ(overview["counts"],
            (Json{{"healthy", 2}, {"warning", 2}, {"critical", 3}, {"unreachable", 0}, {"unknown", 2}, {"stale", 0}}))
      << overview.dump();
  EXPECT_EQ(overview["totalServers"], 9);
  EXPECT_EQ(overview["configuredSsh"], 8);
  EXPECT_EQ(overview["neverChecked"], 2);
  EXPECT_EQ(overview["accounts"], 2);
  EXPECT_EQ(overview["activeRun"], nullptr);
  EXPECT_EQ(overview["demoMode"], true);
  EXPECT_EQ(overview["lastCheckAt"], format_rfc3339_utc(*newest, true));
  // The newest sample lies 12 hours before the seeding, which happened between the two clock
  // readings. The lower bound is cut to whole milliseconds so that a time stored with that
  // precision can't fall under it.
  EXPECT_GE(*newest, std::chrono::floor<std::chrono::milliseconds>(before) - 12h);
  EXPECT_LE(*newest, after - 12h);
}

// Seeds once, changes the rows as a user might, then seeds twice more: by a direct call with a
// secret store the test can read, and through the whole program. The database must stay unchanged
// both times.
TEST(DemoModeIpc, LaterStartsOnlyPutTheTokensBack) {
  if (!DemoHome::can_isolate()) GTEST_SKIP() << "needs unshare -n -m";
  DemoHome home;
  first_start(home);

  const auto file = home.database_file();
  auto db = Database::open(file).value();
  ASSERT_TRUE(db->step([](Connection& c) -> Result<void> {
    // The new names test the choice of token further down: one still begins with Acme, while the
    // former Globex account now begins with the same letters in lower case. The changed status
    // would show a later start that resets it.
    CVN_TRY(
        c.execute("UPDATE dizoz_accounts SET display_name = 'Acme Two', status = 'disconnected' "
                  "WHERE display_name = 'Acme Corp'"));
    CVN_TRY(c.execute("UPDATE dizoz_accounts SET display_name = 'acme x' WHERE display_name = 'Globex Ltd'"));
    // Nothing comes back on a later start, not even what the user deleted.
    CVN_TRY(c.execute("DELETE FROM ssh_profiles WHERE alias = 'acme-db'"));
    return {};
  }));
  // Besides the counts it takes the newest timestamps, so rows written again in the same number
  // would show too.
  const auto snapshot = [&] {
    std::vector<std::vector<std::string>> all;
    for (const char* sql : {
             "SELECT id, display_name, status, token_hint, updated_at FROM dizoz_accounts ORDER BY id",
             "SELECT COUNT(*), MAX(last_synced_at) FROM servers",
             "SELECT COUNT(*), MAX(discovered_at) FROM ssh_profiles",
             "SELECT COUNT(*), MAX(updated_at) FROM server_ssh_config",
             "SELECT COUNT(*) FROM health_runs",
             "SELECT COUNT(*) FROM health_samples",
             "SELECT COUNT(*) FROM dizoz_sync_runs",
         }) {
      for (auto& row : rows(file, sql)) all.push_back(std::move(row));
    }
    return all;
  };
  const auto before = snapshot();
  const auto refs = rows(file, "SELECT display_name, secret_ref FROM dizoz_accounts ORDER BY display_name");

  // The store starts empty, so a token found in it afterwards was put there by the seeding call.
  auto secrets = InMemorySecretStore::create();
  ASSERT_TRUE(seed_demo_data(*db, *secrets));
  EXPECT_EQ(snapshot(), before);
  ASSERT_EQ(refs.size(), 2u);
  // "Acme" at the start, case and all, picks the Acme token; anything else the Globex one.
  EXPECT_EQ(refs[0][0], "Acme Two");
  EXPECT_EQ(secrets->get(refs[0][1]).value(), std::string(kDemoAcmeToken));
  EXPECT_EQ(refs[1][0], "acme x");
  EXPECT_EQ(secrets->get(refs[1][1]).value(), std::string(kDemoGlobexToken));
  EXPECT_EQ(rows(file, "SELECT status FROM dizoz_accounts WHERE display_name = 'Acme Two'"), (Rows{{"disconnected"}}));
  db.reset();

  // And the program itself starts on that file the same way.
  IpcProcess again = home.start();
  ASSERT_TRUE(again.call(1, "get_app_info")) << again.stderr_text();
  EXPECT_EQ(again.finish(), 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(home.tripped(), "");
}

// Sends account commands to a second process on a seeded home. Its namespace has no network, so
// the answers can only come from within the program.
TEST(DemoModeIpc, AccountCommandsRunOnTheDemoClient) {
  if (!DemoHome::can_isolate()) GTEST_SKIP() << "needs unshare -n -m";
  DemoHome home;
  first_start(home);
  const Rows accounts = rows(home.database_file(), "SELECT id FROM dizoz_accounts ORDER BY display_name");
  ASSERT_EQ(accounts.size(), 2u);

  // A later start: the tokens it put back are the ones the demo tenants take.
  IpcProcess ipc = home.start();
  for (int i = 0; i < 2; ++i) {
    const auto tested = ipc.call(1 + i, "test_account_connection", {{"id", accounts[i][0]}});
    ASSERT_TRUE(tested) << ipc.stderr_text();
    EXPECT_EQ((*tested)["value"]["message"], "Token works. 1 organization(s) visible.") << tested->dump();
  }
  // A token of neither tenant gets an error reply instead of a value, so the demo client does tell
  // tokens apart.
  const auto unknown = ipc.call(3, "test_dizoz_token", {{"token", "demo-token-0123456789abcdef"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["error"],
            (Json{{"kind", "dizoz_auth"},
                  {"message", "Dizoz rejected the API token (401). It may be invalid, expired or revoked."}}));
  const auto acme = ipc.call(4, "test_dizoz_token", {{"token", std::string(kDemoAcmeToken)}});
  ASSERT_TRUE(acme);
  EXPECT_EQ((*acme)["value"]["message"], "Connected as ops@acme-corp.example. 1 organization(s) visible.")
      << acme->dump();
  EXPECT_EQ((*acme)["value"]["existingAccountName"], "Acme Corp");

  const auto synced = ipc.call(5, "sync_all_accounts");
  ASSERT_TRUE(synced);
  const Json& results = (*synced)["value"];
  ASSERT_EQ(results.size(), 2u) << synced->dump();
  EXPECT_EQ(results[0]["status"], "success");
  // Five and four unchanged servers make up the nine seeded ones: the demo client lists the same
  // fleet that the seed wrote, so a sync finds nothing to update.
  EXPECT_EQ(results[0]["counts"]["unchanged"], 5);
  EXPECT_EQ(results[1]["status"], "success");
  EXPECT_EQ(results[1]["counts"]["unchanged"], 4);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(home.tripped(), "");
}

TEST(DemoModeIpc, CheckingTheWholeFleetUsesTheScriptedAnswers) {
  if (!DemoHome::can_isolate()) GTEST_SKIP() << "needs unshare -n -m";
  DemoHome home;
  first_start(home);

  IpcProcess ipc = home.start();
  // The reply describes the run as it starts; its end is announced by an event, which is why the
  // test reads on before it finishes the driver.
  const auto reply = ipc.call(1, "check_all_health");
  ASSERT_TRUE(reply) << ipc.stderr_text();
  ASSERT_EQ((*reply)["ok"], true) << reply->dump();
  const Json& run = (*reply)["value"];
  EXPECT_EQ(run["requested"], 9);
  EXPECT_EQ(run["skipped"], 1);
  EXPECT_EQ(run["isDemo"], true);
  const std::string run_id = run["id"];
  // Searches the whole event list on each pass, so it doesn't matter if the event is already there
  // before next_line() is first called.
  const auto ended = [&] {
    for (const auto& event : ipc.events()) {
      if (event["event"] == "data-changed" && event["payload"] == "health") return true;
    }
    return false;
  };
  while (!ended()) ASSERT_TRUE(ipc.next_line()) << "the run did not end: " << ipc.stderr_text();
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(home.tripped(), "");

  const auto file = home.database_file();
  // Completed counts the failed and the skipped server as well: 7 + 1 + 1 = 9. The id keeps the
  // seeded run out.
  EXPECT_EQ(rows(file, "SELECT status, requested, completed, succeeded, failed, skipped FROM health_runs WHERE id = '" +
                           run_id + "'"),
            (Rows{{"completed", "9", "9", "7", "1", "1"}}));
  // Eight rows for nine servers: the missing one is globex-staging, which has no SSH config. The
  // server that timed out does get a sample, marked as not successful.
  EXPECT_EQ(rows(file,
                 "SELECT s.name, h.successful, h.status, c.connectivity_state FROM health_samples h "
                 "JOIN servers s ON s.id = h.server_id JOIN server_ssh_config c ON c.server_id = s.id "
                 "WHERE h.run_id = '" +
                     run_id + "' ORDER BY s.name"),
            (Rows{
                {"acme-db", "1", "warning", "connected"},
                {"acme-legacy", "0", "unreachable", "timed_out"},
                {"acme-web-1", "1", "healthy", "connected"},
                {"acme-web-2", "1", "warning", "connected"},
                {"acme-worker", "1", "warning", "connected"},
                {"globex-app", "1", "critical", "connected"},
                {"globex-cache", "1", "healthy", "connected"},
                {"globex-internal", "1", "critical", "connected"},
            }));
  EXPECT_EQ(rows(file, "SELECT kind, detail LIKE '%timed out%' FROM health_errors WHERE run_id = '" + run_id + "'"),
            (Rows{{"timed_out", "1"}}));
}

}  // namespace
}  // namespace corvane
