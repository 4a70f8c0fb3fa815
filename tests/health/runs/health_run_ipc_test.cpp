// Health runs through the headless driver against real OpenSSH servers on loopback: what the user
// starts from the window, stored in a real database file.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/immutable_file.h"
#include "support/ipc_process.h"
#include "support/process_scan.h"
#include "support/release_gate.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace testing;

// A home folder with one database and a known_hosts file for the driver. A test seeds it first,
// then start() closes this side's handle and launches the driver on the same folder. The readers
// text() and count() open the database again when they are needed.
class Fleet {
 public:
  Fleet() : data_dir_(data_dir_for_home(home_.path())) {
    // The folder has to exist before the database file can be created in it.
    std::filesystem::create_directories(data_dir_);
    db_ = Database::open(data_dir_ / "corvane.sqlite").value();
    // Every server of the fleet is seeded under this one account.
    in_step([](Connection& c) { seed_account(c, "acct-1", "Acme"); });
  }

  // A server reached through `sshd` with its client key; its host key is trusted unless told.
  void add(const std::string& id, const SshdFixture& sshd, bool trusted = true,
           std::optional<std::int64_t> port = std::nullopt) {
    // The port can be replaced while user and key stay real, which lets a server point at a port
    // where nothing listens.
    add_plain(id, ManualSsh{sshd.host(), port.value_or(sshd.port()), sshd.user(), sshd.client_key().string()});
    // Appends, because several servers share the one file. Without this line the check ends with
    // an unknown host key.
    if (trusted) std::ofstream(data_dir_ / "known_hosts", std::ios::app) << sshd.known_hosts_line() << "\n";
  }
  void add_plain(const std::string& id, std::optional<ManualSsh> ssh, const std::string& state = "active") {
    in_step([&](Connection& c) {
      // The counter gives each server a number of its own, starting at 1.
      seed_server(c, id, "acct-1", "srv-" + id, ++servers_, state, "127.0.0.1");
      if (ssh) seed_manual_ssh(c, id, *ssh);
    });
  }
  void settings(const std::string& json) {
    in_step([&](Connection& c) { seed_settings_json(c, json); });
  }
  void sql(const std::string& script) {
    in_step([&](Connection& c) { must(c.execute_batch(script)); });
  }

  IpcProcess start() {
    // This side lets go of the database before the driver opens it. HOME leads the driver to the
    // data folder that was derived from it.
    db_.reset();
    return IpcProcess({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}});
  }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  void close() { db_.reset(); }

  Database& reopen() {
    // Opens the file only if it is closed, so the readers can be called in any order after start()
    // or close().
    if (!db_) db_ = Database::open(data_dir_ / "corvane.sqlite").value();
    return *db_;
  }

  // One text column of one row, or none.
  std::optional<std::string> text(const std::string& sql, const std::string& param) {
    // An empty result means that no row matched. A query that fails is not reported as an empty
    // one: value() throws on it.
    return reopen()
        .step([&](Connection& c) { return c.query_optional(sql, [](Row& row) { return row.text(0); }, param); })
        .value();
  }
  // Reads any integer column, not only a COUNT. A row that is not there gives -1, so an expected 0
  // is never met by an absent row.
  std::int64_t count(const std::string& sql, const std::string& param) {
    return reopen()
        .step([&](Connection& c) { return c.query_optional(sql, [](Row& row) { return row.i64(0); }, param); })
        .value()
        .value_or(-1);
  }

 private:
  template <typename F>
  void in_step(F&& seed) {
    // Seeding functions return nothing while a database step must return a Result, so this wraps
    // them and lets must() deal with a failed step.
    must(db_->step([&](Connection& c) -> Result<void> {
      seed(c);
      return {};
    }));
  }

  // The order matters: data_dir_ is computed from home_ in the constructor, and on destruction the
  // database closes before its folder is removed.
  TempDir home_;
  std::filesystem::path data_dir_;
  std::shared_ptr<Database> db_;
  std::int64_t servers_ = 0;
};

// Looks only at the lines read so far and keeps their order. Call it after waiting for the run's
// end to get the whole story.
std::vector<Json> progress_of(const IpcProcess& ipc, const std::string& run_id) {
  std::vector<Json> out;
  for (const auto& event : ipc.events()) {
    if (event["event"] == "health-run-progress" && event["payload"]["runId"] == run_id) out.push_back(event["payload"]);
  }
  return out;
}

// True once the events seen so far hold the run's last progress event and a "data-changed" after it.
bool run_ended(const IpcProcess& ipc, const std::string& run_id) {
  // Remembers that the final progress event went by. A "data-changed" that came before it belongs
  // to something else and does not count.
  bool ended = false;
  for (const auto& event : ipc.events()) {
    if (event["event"] == "health-run-progress" && event["payload"]["runId"] == run_id &&
        event["payload"]["status"] != "running") {
      ended = true;
    }
    if (ended && event["event"] == "data-changed") return true;
  }
  return false;
}

void wait_for_run_end(IpcProcess& ipc, const std::string& run_id) {
  while (!run_ended(ipc, run_id)) {
    // The limit applies to each line, not to the whole run, so a run that keeps reporting may take
    // longer. FAIL leaves only this function, and the calling test goes on.
    if (!ipc.next_line(kHangLimit)) {
      FAIL() << "the run did not end: " << ipc.stderr_text();
    }
  }
}

std::string start_run(IpcProcess& ipc, int id, const std::string& cmd, const Json& args) {
  const auto reply = ipc.call(id, cmd, args);
  // Reports with ADD_FAILURE since ASSERT cannot be used in a function that returns a value. The
  // caller gets an empty id and must check for it.
  if (!reply || (*reply)["ok"] != true) {
    ADD_FAILURE() << cmd << " failed: " << (reply ? reply->dump() : "no reply") << ipc.stderr_text();
    return {};
  }
  return (*reply)["value"]["id"].get<std::string>();
}

// Budgets a loaded machine cannot exhaust on a check that goes well.
constexpr const char* kGenerousBudgets = R"("sshConnectTimeoutSecs":30,"sshCommandTimeoutSecs":60)";

// Reads events until `seen` holds for one; whether one did.
template <typename Predicate>
bool wait_for_event(IpcProcess& ipc, Predicate seen) {
  // A run's first events may come before the reply that started it; those were read already.
  for (const auto& event : ipc.events()) {
    if (seen(event)) return true;
  }
  // Lines without "event" are replies to commands and are passed over.
  while (auto line = ipc.next_line(kHangLimit)) {
    if (line->contains("event") && seen(*line)) return true;
  }
  return false;
}

bool in_flight_count_is(const Json& event, std::size_t count) {
  return event["event"] == "health-run-progress" && event["payload"]["inFlight"].size() == count;
}

// A server whose every login runs this command instead of the one asked for.
SshdOptions forced_command(const std::string& command) {
  SshdOptions options;
  // OpenSSH runs the command given in a key's options whatever the client asks for. The text goes
  // between double quotes unescaped, so the command itself must not contain any; the tests use
  // single quotes.
  options.client_key_options = "command=\"" + command + "\"";
  return options;
}

using testing::ssh_processes_for_port;

bool ssh_process_alive_for_port(std::uint16_t port) { return !ssh_processes_for_port(port).empty(); }

// Follows one good check from the command's reply through the events to the stored rows.
TEST(HealthRunIpc, HealthyServerEndToEnd) {
  SshdFixture sshd;
  Fleet fleet;
  fleet.settings(std::string("{") + kGenerousBudgets + "}");
  fleet.add("s1", sshd);
  IpcProcess ipc = fleet.start();

  const auto reply = ipc.call(1, "check_server_health", {{"serverId", "s1"}});
  ASSERT_TRUE(reply);
  const Json& run = (*reply)["value"];
  // The reply describes a run that has only just started: one server requested, no end yet.
  EXPECT_EQ(run["status"], "running");
  EXPECT_EQ(run["scope"], "server");
  EXPECT_EQ(run["scopeRef"], "s1");
  EXPECT_EQ(run["requested"], 1);
  EXPECT_EQ(run["finishedAt"], nullptr);
  const std::string run_id = run["id"];
  wait_for_run_end(ipc, run_id);

  const auto events = progress_of(ipc, run_id);
  // Four events in a fixed order: the start, the server going into flight, its result, and the end
  // of the run.
  ASSERT_EQ(events.size(), 4u) << ipc.stderr_text();
  EXPECT_EQ(events[0]["inFlight"], Json::array());
  EXPECT_EQ(events[0]["lastResult"], nullptr);
  EXPECT_EQ(events[1]["inFlight"], (Json::array({{{"serverId", "s1"}, {"serverName", "srv-s1"}}})));
  EXPECT_EQ(events[2]["completed"], 1);
  EXPECT_EQ(events[2]["succeeded"], 1);
  EXPECT_EQ(events[2]["inFlight"], Json::array());
  EXPECT_EQ(events[2]["lastResult"]["successful"], true) << events[2].dump();
  EXPECT_EQ(events[3]["status"], "completed");
  // Reading stopped at this line, so it is the last one seen, and it comes after the run's final
  // event.
  EXPECT_EQ(ipc.events().back(), (Json{{"event", "data-changed"}, {"payload", "health"}}));

  const auto detail = ipc.call(2, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["value"]["run"]["status"], "completed");
  EXPECT_EQ((*detail)["value"]["run"]["succeeded"], 1);
  EXPECT_EQ((*detail)["value"]["errors"], Json::array());
  const auto listed = ipc.call(3, "list_health_runs", Json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["value"].size(), 1u);
  // The driver has exited before this side opens the database, so the rows below are what it left
  // behind.
  EXPECT_EQ(ipc.finish(), 0);

  EXPECT_EQ(fleet.count("SELECT successful FROM health_samples WHERE server_id = ?1", "s1"), 1);
  const auto report = fleet.text("SELECT report_json FROM health_samples WHERE server_id = ?1", "s1");
  ASSERT_TRUE(report);
  const Json stored = Json::parse(*report);
  // The report was really collected: the kernel's name comes from the machine under test and is
  // only known not to be empty.
  EXPECT_EQ(stored["host"]["kernel"].get<std::string>().empty(), false);
  EXPECT_EQ(fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", "s1"), "connected");
  EXPECT_EQ(fleet.text("SELECT host_key_state FROM server_ssh_config WHERE server_id = ?1", "s1"), "trusted");
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_errors WHERE run_id = ?1", run_id), 0);
}

TEST(HealthRunIpc, ALargeSelectionIsCountedWholeAndCheckedInOrder) {
  SshdFixture sshd;
  Fleet fleet;
  // With one check at a time the in-flight lists show the order in which servers are checked.
  fleet.settings(std::string(R"({"concurrency":1,)") + kGenerousBudgets + "}");
  // More servers than one load step takes, the two checkable ones far apart in the request.
  std::vector<std::string> ids;
  // Creates p0 to p699. Only p3 and p650 have SSH settings, so 698 of the 700 are skipped.
  for (int i = 0; i < 700; ++i) {
    const std::string id = "p" + std::to_string(i);
    if (i == 650 || i == 3) {
      fleet.add(id, sshd);
    } else {
      fleet.add_plain(id, std::nullopt);
    }
    ids.push_back(id);
    // Adds seven ids that no server has, at 0, 100 and so on up to 600. The request holds 707 ids,
    // and the run must count 700.
    if (i % 100 == 0) ids.push_back("unknown-" + std::to_string(i));
  }
  IpcProcess ipc = fleet.start();

  const auto reply = ipc.call(1, "check_selected_health", {{"serverIds", ids}});
  ASSERT_TRUE(reply);
  const Json& run = (*reply)["value"];
  EXPECT_EQ(run["requested"], 700);
  EXPECT_EQ(run["skipped"], 698);
  const std::string run_id = run["id"];
  wait_for_run_end(ipc, run_id);

  std::vector<std::string> checked;
  for (const auto& event : progress_of(ipc, run_id)) {
    // Each check puts one event with a single server in flight, so collecting those gives every
    // checked server once, in order.
    if (event["inFlight"].size() == 1) checked.push_back(event["inFlight"][0]["serverId"]);
  }
  // The command sorts the ids; p3 comes about 220th, p650 about 590th.
  EXPECT_EQ(checked, (std::vector<std::string>{"p3", "p650"})) << "checks follow the order of the request";
  EXPECT_EQ(progress_of(ipc, run_id).back()["succeeded"], 2);
  EXPECT_EQ(ipc.finish(), 0);
}

// Runs seven servers through seven ways to fail in one run, then compares what the sample, the
// error and the connection row say about each.
TEST(HealthRunIpc, EachFailureKindIsStoredAsData) {
  SshdFixture plain;
  // 255 is the status ssh itself uses for its own errors, so a remote command that exits with it
  // looks like an ssh failure.
  SshdFixture exits_255(forced_command("exit 255"));
  SshdFixture prints_nothing(forced_command("true"));
  SshdFixture hangs_before(forced_command(kUntilSessionEnds));
  // Differs from the one above by printing a line before it hangs. Both must end as the same kind
  // of failure.
  SshdFixture hangs_after(forced_command(std::string("echo started; ") + kUntilSessionEnds));
  const std::uint16_t closed_port = find_free_port({"127.0.0.1"});

  Fleet fleet;
  // The two hanging servers take the whole budget; it leaves the others, and the first line of
  // the one that prints, ample time on a loaded machine.
  fleet.settings(R"({"concurrency":10,"sshConnectTimeoutSecs":10,"sshCommandTimeoutSecs":5})");
  // Borrows the user and key of a working server but points at the port where nobody listens.
  fleet.add("closed", plain, false, closed_port);
  // The server is fine, but known_hosts has no line for it.
  fleet.add("unknown-key", plain, false);
  fleet.add("exit255", exits_255);
  fleet.add("silent", prints_nothing);
  fleet.add("hang-before", hangs_before);
  fleet.add("hang-after", hangs_after);
  // Port 70000 is above 65535, the highest there is, so this one fails over its settings.
  fleet.add_plain("bad-port", ManualSsh{"127.0.0.1", 70000, "root", std::nullopt});
  IpcProcess ipc = fleet.start();

  const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
  ASSERT_FALSE(run_id.empty());
  wait_for_run_end(ipc, run_id);
  EXPECT_EQ(ipc.finish(), 0);

  // One row for each server; the fields follow the order in which the columns are compared below.
  struct Expected {
    std::string server;
    std::string status;
    std::string error_kind;
    std::string connectivity;
    std::string host_key;
  };
  const std::vector<Expected> table = {
      {"closed", "unreachable", "connection_refused", "unreachable", "unknown"},
      {"unknown-key", "unreachable", "host_key_unknown", "host_key_unknown", "untrusted"},
      {"exit255", "unreachable", "ssh_error", "error", "unknown"},
      {"silent", "unknown", "collector_no_output", "connected", "trusted"},
      {"hang-before", "unknown", "collector_timeout", "connected", "trusted"},
      {"hang-after", "unknown", "collector_timeout", "connected", "trusted"},
      {"bad-port", "unknown", "configuration", "unsupported_configuration", "unknown"},
  };
  for (const auto& row : table) {
    // Failed checks store a sample too, with the status set and the successful flag at 0.
    EXPECT_EQ(fleet.text("SELECT status FROM health_samples WHERE server_id = ?1", row.server), row.status)
        << row.server;
    EXPECT_EQ(fleet.count("SELECT successful FROM health_samples WHERE server_id = ?1", row.server), 0) << row.server;
    // The error is looked up by server alone, which is enough because each was checked once.
    EXPECT_EQ(fleet.text("SELECT kind FROM health_errors WHERE server_id = ?1", row.server), row.error_kind)
        << row.server;
    EXPECT_EQ(fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", row.server),
              row.connectivity)
        << row.server;
    EXPECT_EQ(fleet.text("SELECT host_key_state FROM server_ssh_config WHERE server_id = ?1", row.server), row.host_key)
        << row.server;
    // The condition on report_json tells an absent report from an absent row: the sample exists,
    // as shown above, but must not carry a report.
    EXPECT_EQ(fleet.text("SELECT report_json FROM health_samples WHERE server_id = ?1 AND report_json IS NOT NULL",
                         row.server),
              std::nullopt)
        << row.server;
  }
  // Logged in either way: a command that never printed has not lost its connection.
  for (const char* server : {"hang-before", "hang-after"}) {
    // The 15 seconds are the two settings added up: 10 to connect and 5 for the command.
    EXPECT_EQ(fleet.text("SELECT detail FROM health_errors WHERE server_id = ?1", server),
              "Connected, but diagnostics did not finish within 15s.")
        << server;
  }
  // Holds the message, the hint and ssh's own text. The port in it is the one picked for this run.
  EXPECT_EQ(fleet.text("SELECT detail FROM health_errors WHERE server_id = ?1", "closed"),
            "The connection was refused. SSH may not be listening on that port, or a firewall rejects your IP (Dizoz "
            "firewall rules / provider security groups). (ssh: connect to host 127.0.0.1 port " +
                std::to_string(closed_port) + ": Connection refused)");
  // "completed" means that the run went through all its servers. It says nothing of their health:
  // here all seven failed.
  EXPECT_EQ(fleet.text("SELECT status FROM health_runs WHERE id = ?1", run_id), "completed");
  EXPECT_EQ(fleet.count("SELECT failed FROM health_runs WHERE id = ?1", run_id), 7);
}

// Once ssh has logged in, what the server's banner and the remote command print never makes the
// check a login failure, and the remote command's lines are kept whatever their first words.
TEST(HealthRunIpc, ALoginThatWorkedIsNeverALoginFailure) {
  TempDir banner_dir;
  const auto banner = banner_dir / "banner";
  // The banner holds "Permission denied", words that ssh itself prints on a refused login. Whoever
  // judges by the text alone would take it for one.
  write_file(banner, "Authorised use only. Permission denied to everybody else.\n");
  const auto with_banner = [&](const std::string& command) {
    SshdOptions options = forced_command(command);
    options.extra_config = {"Banner " + banner.string()};
    return options;
  };
  SshdFixture banner_exit_1(with_banner("exit 1"));
  SshdFixture banner_hangs(with_banner(kUntilSessionEnds));
  // Here the remote command writes lines that begin like ssh's own messages. They go to stderr,
  // where ssh's messages go too, and must still be kept as the command's.
  SshdFixture remote_words(forced_command(
      "echo 'sudo: Permission denied for audit log' >&2; echo 'Transferred: disk /dev/sda1 failing' >&2; exit 1"));
  SshdFixture refuses(with_banner("exit 1"));
  TempDir keys;
  // A valid key that the server has never been told about.
  generate_ed25519_key(keys / "stranger");

  Fleet fleet;
  fleet.settings(R"({"concurrency":10,"sshConnectTimeoutSecs":10,"sshCommandTimeoutSecs":20})");
  fleet.add("banner-exit-1", banner_exit_1);
  fleet.add("banner-hangs", banner_hangs);
  fleet.add("remote-words", remote_words);
  // add() would use the key the server accepts, so this server is entered by hand. Its host key
  // line is added below; otherwise the check would stop at the unknown host key and never reach
  // the authentication.
  fleet.add_plain("refused", ManualSsh{refuses.host(), refuses.port(), refuses.user(), (keys / "stranger").string()});
  std::ofstream(fleet.data_dir() / "known_hosts", std::ios::app) << refuses.known_hosts_line() << "\n";
  IpcProcess ipc = fleet.start();
  const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
  ASSERT_FALSE(run_id.empty());
  wait_for_run_end(ipc, run_id);
  EXPECT_EQ(ipc.finish(), 0);

  struct Expected {
    std::string server;
    std::string error_kind;
    std::string connectivity;
  };
  // The first three logged in and differ in how the command ended; the last never got that far.
  const Expected table[] = {
      {"banner-exit-1", "remote_error", "error"},
      {"banner-hangs", "collector_timeout", "connected"},
      {"remote-words", "remote_error", "error"},
      // The same banner before a key the server refuses: that is a login failure.
      {"refused", "authentication_failed", "authentication_failed"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(fleet.text("SELECT kind FROM health_errors WHERE server_id = ?1", row.server), row.error_kind)
        << row.server << ": "
        << fleet.text("SELECT detail FROM health_errors WHERE server_id = ?1", row.server).value_or("");
    EXPECT_EQ(fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", row.server),
              row.connectivity)
        << row.server;
  }
  // Both of the command's lines are kept, joined by a bar, though one speaks of denied permission
  // and the other starts like ssh's transfer summary.
  EXPECT_EQ(fleet.text("SELECT detail FROM health_errors WHERE server_id = ?1", "remote-words"),
            "The remote command failed. The server accepted the connection but the diagnostics could not run (is `sh` "
            "available?). (ssh: sudo: Permission denied for audit log | Transferred: disk /dev/sda1 failing)");
  // ssh's own log stays in the program's folder only while its run lasts.
  EXPECT_TRUE(std::filesystem::is_empty(fleet.data_dir() / "ssh-logs"));
}

// Cancels a run while two checks hang and three still wait for their turn.
TEST(HealthRunIpc, CancellingMidRunStoresNothingForCancelledChecksAndKillsSsh) {
  SshdFixture slow(forced_command(kUntilSessionEnds));
  Fleet fleet;
  // Two of the five servers can be in flight at once, so the cancellation has to deal with running
  // and with waiting checks.
  fleet.settings(std::string(R"({"concurrency":2,)") + kGenerousBudgets + "}");
  for (int i = 1; i <= 5; ++i) fleet.add("s" + std::to_string(i), slow);
  IpcProcess ipc = fleet.start();

  const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
  ASSERT_FALSE(run_id.empty());
  // Both permitted checks announce themselves just before they start their ssh.
  ASSERT_TRUE(wait_for_event(ipc, [](const Json& event) { return in_flight_count_is(event, 2); })) << ipc.stderr_text();
  // The event comes before the process does. Waiting for the process makes sure that the
  // cancellation has an ssh to end.
  ASSERT_TRUE(eventually([&] { return ssh_process_alive_for_port(slow.port()); })) << ipc.stderr_text();
  const auto cancelled = ipc.call(2, "cancel_health_run", {{"runId", run_id}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["value"], true);
  wait_for_run_end(ipc, run_id);
  // The run is over, so there is nothing left to cancel and the answer is false.
  const auto again = ipc.call(3, "cancel_health_run", {{"runId", run_id}});
  EXPECT_EQ((*again)["value"], false);

  const auto events = progress_of(ipc, run_id);
  EXPECT_EQ(events.back()["status"], "cancelled");
  // The three checks that never started count as cancelled and completed just as the two that ran.
  EXPECT_EQ(events.back()["cancelled"], 5);
  EXPECT_EQ(events.back()["completed"], 5);
  // No waiting here: the process must be gone by the time the run reports its end.
  EXPECT_FALSE(ssh_process_alive_for_port(slow.port()));
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 0);
  EXPECT_EQ(fleet.text("SELECT status FROM health_runs WHERE id = ?1", run_id), "cancelled");
  EXPECT_EQ(fleet.count("SELECT cancelled FROM health_runs WHERE id = ?1", run_id), 5);
}

// Starts a second run that asks for a server of the first, and watches how many checks are in
// flight at a time.
TEST(HealthRunIpc, OneServerNeverInTwoRunsAndConcurrencyHolds) {
  // The pause keeps the first run busy while the second command arrives. After it, the shell reads
  // the collector from its input as in an ordinary check.
  SshdFixture slow(forced_command("sleep 1; exec sh -s"));
  Fleet fleet;
  fleet.settings(std::string(R"({"concurrency":2,)") + kGenerousBudgets + "}");
  for (int i = 1; i <= 6; ++i) fleet.add("s" + std::to_string(i), slow);
  fleet.add_plain("no-ssh", std::nullopt);
  // Has working SSH settings, so its archived state is the only reason to skip it.
  fleet.add_plain("archived", ManualSsh{"127.0.0.1", slow.port(), slow.user(), slow.client_key().string()}, "archived");
  IpcProcess ipc = fleet.start();

  const std::string first =
      start_run(ipc, 1, "check_selected_health", {{"serverIds", {"s6", "s5", "s4", "s3", "s2", "s1", "s1"}}});
  // Three of the four ids belong to servers. One is taken by the first run, one has no SSH
  // settings and one is archived, so all three are skipped; the unknown id is not counted at all.
  const auto second = ipc.call(2, "check_selected_health", {{"serverIds", {"s1", "no-ssh", "archived", "missing-id"}}});
  ASSERT_TRUE(second);
  const Json& second_run = (*second)["value"];
  EXPECT_EQ(second_run["requested"], 3);
  EXPECT_EQ(second_run["skipped"], 3);
  // Skipped servers count as completed, so this run has nothing left to do when it is answered.
  EXPECT_EQ(second_run["completed"], 3);
  wait_for_run_end(ipc, first);
  wait_for_run_end(ipc, second_run["id"]);

  std::size_t most_in_flight = 0;
  for (const auto& event : progress_of(ipc, first)) most_in_flight = std::max(most_in_flight, event["inFlight"].size());
  // Exactly two: more would break the limit, fewer would mean that the checks do not run side by
  // side.
  EXPECT_EQ(most_in_flight, 2u);
  const auto first_events = progress_of(ipc, first);
  EXPECT_EQ(first_events.back()["requested"], 6);
  EXPECT_EQ(first_events.back()["succeeded"], 6);
  // A run without checks sends its start and its end and nothing in between.
  EXPECT_EQ(progress_of(ipc, second_run["id"]).size(), 2u);

  // One unknown id passes the test of the list's length and leaves no server to check. The empty
  // list below fails that test already, hence the other message.
  const auto none = ipc.call(3, "check_selected_health", {{"serverIds", {"nope"}}});
  EXPECT_EQ((*none)["error"], (Json{{"kind", "validation"}, {"message", "No servers to check."}}));
  const auto empty = ipc.call(4, "check_selected_health", {{"serverIds", Json::array()}});
  EXPECT_EQ((*empty)["error"]["message"], "Select between 1 and 5000 servers.");
  const auto company = ipc.call(5, "check_company_health", {{"accountId", "unknown"}});
  EXPECT_EQ((*company)["error"]["message"], "This company has no servers to check.");
  EXPECT_EQ(ipc.finish(), 0);
  // s1 was named three times over both runs and was checked once.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE server_id = ?1", "s1"), 1);
}

// The exit is nobody's cancellation, and the gap until the next start is no part of the run:
// it ends at its last stored reading.
TEST(HealthRunIpc, EndOfInputInterruptsRunsWhichTheNextStartEndsAtTheirLastReading) {
  SshdFixture quick;
  SshdFixture slow(forced_command(kUntilSessionEnds));
  Fleet fleet;
  // Left to itself, the slow check would end only with its budget of 90 seconds.
  fleet.settings(std::string(R"({"concurrency":2,)") + kGenerousBudgets + "}");
  // One server gives a reading before the exit and the other hangs, so the run is caught half
  // done.
  fleet.add("quick", quick);
  fleet.add("s1", slow);
  // Declared outside the block because the second driver is asked about the same run after the
  // first has gone.
  std::string run_id;
  {
    IpcProcess ipc = fleet.start();
    run_id = start_run(ipc, 1, "check_all_health", Json::object());
    ASSERT_FALSE(run_id.empty());
    // Waits for the quick server's result, so that a reading is there to end the run at.
    ASSERT_TRUE(wait_for_event(ipc, [](const Json& event) {
      return event["event"] == "health-run-progress" && event["payload"]["lastResult"].is_object() &&
             event["payload"]["lastResult"]["serverId"] == "quick";
    })) << ipc.stderr_text();
    ASSERT_TRUE(eventually([&] { return ssh_process_alive_for_port(slow.port()); })) << ipc.stderr_text();
    const auto closed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(ipc.finish(), 0);
    // The limit of 60 seconds lies below the 90 that the hanging check may take, so an exit that
    // waited for it would be noticed.
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::seconds(60)) << "the exit must not wait";
    // Its ssh went with it: the check's own budget was far from over.
    EXPECT_TRUE(eventually([&] { return ssh_processes_for_port(slow.port()).empty(); }));
    // No event may announce an end, since the run has none yet.
    for (const auto& event : progress_of(ipc, run_id)) EXPECT_EQ(event["status"], "running") << event.dump();
    EXPECT_EQ(ipc.stderr_text().find("ERROR"), std::string::npos) << ipc.stderr_text();
    // The row is still "running" after the exit; the next start gives it its end.
    EXPECT_EQ(fleet.text("SELECT status FROM health_runs WHERE id = ?1", run_id), "running");
    fleet.close();
  }
  // The run has one sample, so this is the last reading without any sorting.
  const auto last_reading = fleet.text("SELECT sampled_at FROM health_samples WHERE run_id = ?1", run_id);
  ASSERT_TRUE(last_reading);
  fleet.close();
  IpcProcess again = fleet.start();
  const auto run = again.call(1, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["value"]["run"]["status"], "interrupted");
  // Compares with the stored time of the reading. The moment of the second start would be later
  // than that.
  EXPECT_EQ((*run)["value"]["run"]["finishedAt"], *last_reading);
  EXPECT_EQ(again.finish(), 0);
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 1);
}

// Each way the driver can end while a check and a connection test hang on one server and a live
// view waits on another that never says anything: none of their ssh processes may outlive it, and
// what their killing looks like is stored nowhere.
TEST(HealthRunIpc, NoChildOutlivesTheDriverWhateverEndsIt) {
  SshdFixture hangs(forced_command(kUntilSessionEnds));
  SshdFixture silent(forced_command(kUntilSessionEnds));
  // How the driver is ended and the exit status that must follow.
  struct Ending {
    std::string name;
    int signal;  // none: the end of input
    int status;
  };
  // The first three are orderly ends with status 0. SIGKILL cannot be caught, and the status
  // expected for it is 128 + 9 = 137.
  for (const Ending& ending : {Ending{"end of input", 0, 0}, Ending{"SIGTERM", SIGTERM, 0}, Ending{"SIGHUP", SIGHUP, 0},
                               Ending{"SIGKILL", SIGKILL, 128 + SIGKILL}}) {
    SCOPED_TRACE(ending.name);
    Fleet fleet;
    fleet.settings(std::string("{") + kGenerousBudgets + "}");
    fleet.add("check", hangs);
    fleet.add("live", silent);
    // Read before the driver starts, to be compared after it has ended.
    const auto state_before =
        fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", "check");
    IpcProcess ipc = fleet.start();

    const std::string run_id = start_run(ipc, 1, "check_server_health", {{"serverId", "check"}});
    ASSERT_FALSE(run_id.empty());
    // Sent without waiting for the reply, because the connection test hangs and none would come in
    // time.
    ipc.send(2, "test_ssh_connection", {{"serverId", "check"}});
    const auto live = ipc.call(3, "start_live_session", {{"serverId", "live"}});
    ASSERT_TRUE(live && (*live)["ok"] == true) << (live ? live->dump() : "no reply") << ipc.stderr_text();
    // The check's ssh and the connection test's on one server, the live view's on the other.
    ASSERT_TRUE(eventually([&] {
      // Two processes on the first server and one on the second show that all three are really
      // under way before the driver is ended.
      return ssh_processes_for_port(hangs.port()).size() == 2 && ssh_process_alive_for_port(silent.port());
    })) << ipc.stderr_text();

    if (ending.signal != 0) {
      ASSERT_EQ(::kill(ipc.pid(), ending.signal), 0);
      EXPECT_EQ(ipc.wait_for_exit(), ending.status) << ipc.stderr_text();
    } else {
      EXPECT_EQ(ipc.finish(), 0) << ipc.stderr_text();
    }
    // Left alive, these would run until their servers give up, minutes from now. Killed, the
    // driver had no say: its children go with it all the same.
    EXPECT_TRUE(eventually(
        [&] { return ssh_processes_for_port(hangs.port()).empty() && ssh_processes_for_port(silent.port()).empty(); }));
    // An ssh that was killed with the driver must not be stored as a failed check.
    EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 0);
    EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_errors WHERE run_id = ?1", run_id), 0);
    EXPECT_EQ(fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", "check"),
              state_before);
    fleet.close();
  }
}

// Asks for runs and servers that are not there, in a fleet without any server.
TEST(HealthRunIpc, ListLimitsAndUnknownRun) {
  Fleet fleet;
  IpcProcess ipc = fleet.start();
  // A limit of 0 is taken at its word and gives an empty list.
  const auto empty = ipc.call(1, "list_health_runs", {{"limit", 0}});
  EXPECT_EQ((*empty)["value"], Json::array());
  const auto fraction = ipc.call(2, "list_health_runs", {{"limit", 2.5}});
  // A wrong argument is answered with a plain text, unlike the errors below, which have a kind and
  // a message.
  EXPECT_TRUE((*fraction)["error"].is_string());
  const auto unknown = ipc.call(3, "get_health_run", {{"runId", "nope"}});
  EXPECT_EQ((*unknown)["error"], (Json{{"kind", "not_found"}, {"message", "Health run not found."}}));
  const auto none = ipc.call(4, "check_all_health", Json::object());
  EXPECT_EQ((*none)["error"]["message"], "No servers imported yet. Add a company and sync Dizoz first.");
  EXPECT_EQ(ipc.finish(), 0);
}

// A small tmpfs over a folder, with the folder's files carried over; unmounted at the end even
// while something still has a file open there.
class TmpfsOver {
 public:
  TmpfsOver(const std::filesystem::path& dir, const std::string& size) : dir_(dir) {
    // A mount hides what the folder held, so the files are copied aside first and put back once
    // the mount is there.
    const auto staging = stash_.path() / "files";
    std::filesystem::copy(dir, staging, std::filesystem::copy_options::recursive);
    const std::string options = "size=" + size + ",mode=0700";
    // Without the rights to mount, this stays false, the folder is left as it was, and the caller
    // is expected to ask mounted().
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (mounted_) std::filesystem::copy(staging, dir, std::filesystem::copy_options::recursive);
  }
  ~TmpfsOver() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  TmpfsOver(const TmpfsOver&) = delete;
  TmpfsOver& operator=(const TmpfsOver&) = delete;
  bool mounted() const { return mounted_; }

  // Takes every free byte but `headroom` into one file.
  void fill_leaving(std::size_t headroom) {
    UniqueFd fd(::open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string chunk(64 * 1024, 'f');
    // Counts what was really written, since the last write before the disk is full may be a short
    // one.
    off_t written = 0;
    while (true) {
      const ssize_t n = ::write(fd.get(), chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      // Leaves the loop on a full disk as on any other failure; the check of errno below tells
      // them apart.
      if (n <= 0) break;
      written += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    // Makes sure the new length stays above zero. Cutting the file then gives back just the wanted
    // room.
    ASSERT_GT(written, static_cast<off_t>(headroom));
    ASSERT_EQ(::ftruncate(fd.get(), written - static_cast<off_t>(headroom)), 0);
  }
  void free_space() { std::filesystem::remove(filler()); }

 private:
  std::filesystem::path filler() const { return dir_ / "filler"; }

  std::filesystem::path dir_;
  TempDir stash_;
  bool mounted_ = false;
};

// Half of the reports cannot be stored for want of room. They must count as failed, with the
// reason given in the events, the log and the stored errors.
TEST(HealthRunIpc, ResultsThatCannotBeStoredAreFailures) {
  // Three servers answer with a report far larger than the room left on the disk, three with a
  // small one; the run's own rows and the small samples still fit.
  TempDir outputs;
  // Ends inside an open JSON string. The two files below add the hostname and then close the
  // string and the three braces.
  const std::string envelope_head = R"({"schema":"cvn.collector","version":1,"sections":{"hostname":{"rc":0,"out":")";
  // A single large report of 600 KiB is already more than the 320 KiB that will be left free.
  write_file(outputs / "large.json", envelope_head + std::string(600 * 1024, 'h') + "\"}}}\n");
  write_file(outputs / "small.json", envelope_head + "small\"}}}\n");
  SshdFixture large(forced_command("cat " + (outputs / "large.json").string()));
  SshdFixture small(forced_command("cat " + (outputs / "small.json").string()));
  Fleet fleet;
  // All six checks may run at once.
  fleet.settings(R"({"concurrency":6})");
  for (const std::string id : {"l1", "l2", "l3"}) fleet.add(id, large);
  for (const std::string id : {"s1", "s2", "s3"}) fleet.add(id, small);
  // The database must be closed before its folder is copied and covered by the mount.
  fleet.close();

  {
    // The database now lives on this mount, so every reading of it has to happen inside this
    // block.
    TmpfsOver disk(fleet.data_dir(), "4m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    // The macro passes a failure on: an ASSERT inside the helper leaves only the helper, and the
    // test would go on with a disk that is not full.
    ASSERT_NO_FATAL_FAILURE(disk.fill_leaving(320 * 1024));
    IpcProcess ipc = fleet.start();
    const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
    ASSERT_FALSE(run_id.empty());
    wait_for_run_end(ipc, run_id);
    EXPECT_EQ(ipc.finish(), 0);

    const auto events = progress_of(ipc, run_id);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["status"], "completed");
    EXPECT_EQ(events.back()["completed"], 6);
    EXPECT_EQ(events.back()["succeeded"], 3);
    EXPECT_EQ(events.back()["failed"], 3);
    const std::string full = "The readings could not be stored: Local database error: database or disk is full";
    // Compares the beginning only, so that more text may follow the reason.
    EXPECT_TRUE(events.back()["storageError"].get<std::string>().starts_with(full)) << events.back().dump();
    // Keeps one result for each server, a later one replacing an earlier one.
    std::map<std::string, Json> last_results;
    for (const auto& event : events) {
      if (event["lastResult"].is_object()) last_results[event["lastResult"]["serverId"]] = event["lastResult"];
    }
    ASSERT_EQ(last_results.size(), 6u);
    for (const auto& [server, result] : last_results) {
      // The ids tell the two groups apart: "s" for the small reports, "l" for the large.
      const bool stored = server.starts_with("s");
      EXPECT_EQ(result["successful"], stored) << result.dump().substr(0, 300);
      const std::string message = result["message"];
      // The reason appears exactly in the results that were not stored.
      EXPECT_EQ(message.starts_with(full), !stored) << message;
    }
    std::size_t logged = 0;
    // Counts the log lines by searching on from just after each hit.
    for (std::size_t at = 0; (at = ipc.stderr_text().find("failed to persist health sample", at)) != std::string::npos;
         ++at) {
      ++logged;
    }
    EXPECT_EQ(logged, 3u);

    // Makes room before this side opens the database, as opening it can need some too.
    disk.free_space();
    EXPECT_EQ(fleet.text("SELECT status FROM health_runs WHERE id = ?1", run_id), "completed");
    EXPECT_EQ(fleet.count("SELECT succeeded FROM health_runs WHERE id = ?1", run_id), 3);
    EXPECT_EQ(fleet.count("SELECT failed FROM health_runs WHERE id = ?1", run_id), 3);
    EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1 AND server_id LIKE 's%'", run_id), 3);
    // The large readings left no row at all, not even one without its report.
    EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1 AND server_id LIKE 'l%'", run_id), 0);
    // The room left still took why: each large reading's failure, without its sample.
    EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_errors WHERE run_id = ?1 AND server_id LIKE 'l%' AND "
                          "kind = 'storage_failed' AND sample_id IS NULL AND detail LIKE 'The readings could not be "
                          "stored: Local database error: database or disk is full%'",
                          run_id),
              3);
    // Closes the file before the block ends and takes the mount away.
    fleet.close();
  }
}

// The database turns read-only while three checks wait on their servers: every reading and the
// run's end fail to be written. The events, the answers and the overview tell the same story, and
// the row catches up once the file can be written again.
TEST(HealthRunIpc, ARunWhoseDatabaseTurnsReadOnlyTellsOneStory) {
  TempDir gate_dir;
  // The remote commands wait until release() is called, so the test decides when the servers
  // answer.
  ReleaseGate gate(gate_dir / "go");
  SshdFixture gated(forced_command(gate.waiting_command() + "; exec sh -s"));
  Fleet fleet;
  fleet.settings(std::string(R"({"concurrency":3,)") + kGenerousBudgets + "}");
  for (const std::string id : {"s1", "s2", "s3"}) fleet.add(id, gated);
  IpcProcess ipc = fleet.start();

  const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
  ASSERT_FALSE(run_id.empty());
  // All three checks are under way, so the run itself was stored while writing was still possible.
  ASSERT_TRUE(wait_for_event(ipc, [](const Json& event) { return in_flight_count_is(event, 3); })) << ipc.stderr_text();
  // SQLite in WAL mode appends each commit to this file. When it cannot be changed, commits fail
  // while the stored data can still be read.
  ImmutableFile wal(fleet.data_dir() / "corvane.sqlite-wal");
  if (!wal.set()) GTEST_SKIP() << "cannot make the database read-only: " << wal.error();
  gate.release();
  wait_for_run_end(ipc, run_id);

  const Json last = progress_of(ipc, run_id).back();
  EXPECT_EQ(last["status"], "completed");
  EXPECT_EQ(last["completed"], 3);
  EXPECT_EQ(last["succeeded"], 0);
  EXPECT_EQ(last["failed"], 3);
  EXPECT_EQ(last["inFlight"], Json::array());
  // Reading a text from a null would throw. The empty text instead fails the next line, which
  // prints the event.
  const std::string why = last["storageError"].is_string() ? last["storageError"].get<std::string>() : "";
  EXPECT_TRUE(why.starts_with("The readings could not be stored: Local database error: ")) << last.dump();
  for (const auto& event : progress_of(ipc, run_id)) {
    // The first event and those of servers going into flight carry no result.
    if (!event["lastResult"].is_object()) continue;
    EXPECT_EQ(event["lastResult"]["successful"], false);
    EXPECT_TRUE(event["lastResult"]["message"].get<std::string>().starts_with("The readings could not be stored: "));
  }
  EXPECT_NE(ipc.stderr_text().find("failed to store the end of a health run"), std::string::npos);

  // Compares a run as a command returns it with the run's last event, down to the counters and the
  // reason.
  const auto same_story = [&](const Json& run) {
    EXPECT_EQ(run["status"], "completed") << run.dump();
    EXPECT_NE(run["finishedAt"], nullptr);
    for (const char* key : {"completed", "succeeded", "failed", "cancelled", "skipped"}) {
      EXPECT_EQ(run[key], last[key]) << key;
    }
    EXPECT_EQ(run["storageError"], last["storageError"]);
  };
  const auto detail = ipc.call(2, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(detail);
  same_story((*detail)["value"]["run"]);
  const auto listed = ipc.call(3, "list_health_runs", Json::object());
  ASSERT_TRUE(listed);
  same_story((*listed)["value"][0]);
  const auto overview = ipc.call(4, "get_overview_summary", Json::object());
  ASSERT_TRUE(overview);
  // The row could not be given its end, yet the overview must not show the run as active.
  EXPECT_EQ((*overview)["value"]["activeRun"], nullptr) << overview->dump();

  // Writable again: the next run stores the end that could not be written.
  wal.clear();
  // Any later run will do; its own result plays no part here.
  const std::string next_run = start_run(ipc, 5, "check_server_health", {{"serverId", "s1"}});
  wait_for_run_end(ipc, next_run);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(fleet.text("SELECT status FROM health_runs WHERE id = ?1", run_id), "completed");
  // The counters arrive in the row together with the end.
  EXPECT_EQ(fleet.count("SELECT failed FROM health_runs WHERE id = ?1", run_id), 3);
  // Only the run's end is made up for. The three readings are gone.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 0);
  fleet.close();

  // A start ends the runs it finds still running as "interrupted". That this one stays "completed"
  // shows that its row had been brought up to date.
  IpcProcess again = fleet.start();
  const auto after = again.call(1, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["value"]["run"]["status"], "completed");
  EXPECT_EQ((*after)["value"]["run"]["failed"], 3);
  EXPECT_EQ(again.finish(), 0);
}

// The database refuses two servers' readings and takes everything else: each refused check is a
// failure whose reason is stored with the run, the reason a check that failed anyway being its
// own. A restart, which forgets what the session knew, finds the same failures with their reasons.
TEST(HealthRunIpc, AReadingTheDatabaseRefusesKeepsItsReasonAcrossARestart) {
  SshdFixture sshd;
  const std::uint16_t closed_port = find_free_port({"127.0.0.1"});
  Fleet fleet;
  fleet.settings(std::string("{") + kGenerousBudgets + "}");
  fleet.add("kept", sshd);
  fleet.add("refused", sshd);
  // Fails by itself, through the closed port, and its sample is refused as well.
  fleet.add("down", sshd, false, closed_port);
  // Aborts the insert for two of the servers and lets every other statement through, so the errors
  // and the run's end can still be written.
  fleet.sql(R"sql(
    CREATE TRIGGER refuse_reading BEFORE INSERT ON health_samples
    WHEN NEW.server_id IN ('refused', 'down') BEGIN SELECT RAISE(ABORT, 'this reading is refused'); END;
  )sql");
  // The last part is the trigger's own text, which SQLite passes on as the error message.
  const std::string why = "The readings could not be stored: Local database error: this reading is refused";
  // Remembered so that the refused check can be shown to have left the connection row alone.
  const auto state_before =
      fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", "refused");

  std::string run_id;
  {
    IpcProcess ipc = fleet.start();
    run_id = start_run(ipc, 1, "check_all_health", Json::object());
    ASSERT_FALSE(run_id.empty());
    wait_for_run_end(ipc, run_id);
    const Json last = progress_of(ipc, run_id).back();
    EXPECT_EQ(last["status"], "completed");
    EXPECT_EQ(last["succeeded"], 1);
    EXPECT_EQ(last["failed"], 2);
    // The run's events give the reason while the session lasts; after the restart it has to come
    // from the stored errors.
    EXPECT_EQ(last["storageError"], why) << last.dump();
    EXPECT_EQ(ipc.finish(), 0);
  }

  // Files the errors by server. The count of two below would miss a second error for one server,
  // as the later one replaces the earlier.
  const auto stored_errors = [&](const Json& errors) {
    std::map<std::string, std::pair<std::string, std::string>> by_server;
    for (const auto& error : errors) {
      EXPECT_EQ(error["runId"], run_id);
      EXPECT_EQ(error["sampleId"], nullptr) << "no sample was stored for " << error.dump();
      by_server[error["serverId"]] = {error["kind"], error["detail"]};
    }
    EXPECT_EQ(by_server.size(), 2u) << errors.dump();
    EXPECT_EQ(by_server["refused"], (std::pair<std::string, std::string>{"storage_failed", why}));
    // The check had failed before its sample was refused, and that first cause is the one kept.
    EXPECT_EQ(by_server["down"].first, "connection_refused");
    EXPECT_FALSE(by_server.contains("kept"));
  };
  IpcProcess again = fleet.start();
  const auto detail = again.call(1, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(detail && (*detail)["ok"] == true) << (detail ? detail->dump() : again.stderr_text());
  const Json& run = (*detail)["value"]["run"];
  EXPECT_EQ(run["status"], "completed");
  EXPECT_EQ(run["succeeded"], 1);
  EXPECT_EQ(run["failed"], 2);
  EXPECT_FALSE(run.contains("storageError")) << "a new session knows only what is stored";
  stored_errors((*detail)["value"]["errors"]);
  // The refused servers keep their last stored state: no reading, no connectivity of this run.
  const auto servers = again.call(2, "list_servers", Json::object());
  ASSERT_TRUE(servers && (*servers)["ok"] == true);
  // Counts the matches, because a server that is not in the list would let the loop pass without
  // checking anything.
  std::size_t found = 0;
  for (const auto& item : (*servers)["value"]) {
    if (item["id"] != "refused") continue;
    ++found;
    // With its only reading refused, the server counts as never checked.
    EXPECT_EQ(item["health"]["neverChecked"], true) << item["health"].dump();
    EXPECT_EQ(item["health"]["lastErrorKind"], nullptr) << item["health"].dump();
  }
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(again.finish(), 0);
  // Only the server that the trigger lets through has a sample.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 1);
  EXPECT_EQ(fleet.text("SELECT connectivity_state FROM server_ssh_config WHERE server_id = ?1", "refused"),
            state_before);
}

// A server removed while its check runs is nobody's fault: its check ends without a result, as a
// cancelled one does, and the database reports no error.
TEST(HealthRunIpc, AServerRemovedWhileItIsCheckedTakesItsReadingWithIt) {
  TempDir gate_dir;
  // Holds both answers back until the server has been deleted.
  ReleaseGate gate(gate_dir / "go");
  SshdFixture gated(forced_command(gate.waiting_command() + "; exec sh -s"));
  Fleet fleet;
  fleet.settings(std::string(R"({"concurrency":2,)") + kGenerousBudgets + "}");
  fleet.add("removed", gated);
  fleet.add("kept", gated);
  IpcProcess ipc = fleet.start();

  const std::string run_id = start_run(ipc, 1, "check_all_health", Json::object());
  ASSERT_FALSE(run_id.empty());
  // Both checks must have begun, since a server deleted earlier would not be checked at all.
  ASSERT_TRUE(wait_for_event(ipc, [](const Json& event) { return in_flight_count_is(event, 2); })) << ipc.stderr_text();
  // The deletion is answered before the gate opens, so the reading arrives for a server that is
  // already gone.
  const auto deleted = ipc.call(2, "delete_local_server", {{"id", "removed"}});
  ASSERT_TRUE(deleted && (*deleted)["ok"] == true) << (deleted ? deleted->dump() : ipc.stderr_text());
  gate.release();
  wait_for_run_end(ipc, run_id);

  const Json last = progress_of(ipc, run_id).back();
  EXPECT_EQ(last["status"], "completed");
  // The removed server's check still counts towards the total: one succeeded and one cancelled
  // make two.
  EXPECT_EQ(last["completed"], 2);
  EXPECT_EQ(last["succeeded"], 1);
  EXPECT_EQ(last["failed"], 0);
  EXPECT_EQ(last["cancelled"], 1);
  EXPECT_FALSE(last.contains("storageError")) << last.dump();
  for (const auto& event : progress_of(ipc, run_id)) {
    // The removed server's check ends without a result, so every result seen is the other
    // server's.
    if (event["lastResult"].is_object()) {
      EXPECT_EQ(event["lastResult"]["serverId"], "kept") << event.dump();
    }
  }
  const auto detail = ipc.call(3, "get_health_run", {{"runId", run_id}});
  ASSERT_TRUE(detail && (*detail)["ok"] == true);
  // Unlike a refused reading, this one leaves no error with the run.
  EXPECT_EQ((*detail)["value"]["errors"], Json::array());
  EXPECT_FALSE((*detail)["value"]["run"].contains("storageError"));
  EXPECT_EQ((*detail)["value"]["run"]["cancelled"], 1);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_EQ(ipc.stderr_text().find("ERROR"), std::string::npos) << ipc.stderr_text();
  // The reading is dropped with a line in the log, but not one at the level of an error.
  EXPECT_NE(ipc.stderr_text().find("health sample not stored: its server was removed"), std::string::npos);
  // The one sample is that of the server that was kept.
  EXPECT_EQ(fleet.count("SELECT COUNT(*) FROM health_samples WHERE run_id = ?1", run_id), 1);
}

}  // namespace
}  // namespace corvane
