// The overview and the server maintenance commands through the headless driver, a real process
// on a database file the test seeds and then reads back.

#include <gtest/gtest.h>

#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/ipc_process.h"
#include "support/program_home.h"
#include "util/time.h"

namespace corvane {
namespace {

using testing::IpcProcess;
using testing::must;

// Sends commands to a separate headless process and checks both its replies and the rows it leaves
// in the database. The fixture opens the same database file itself for seeding and counting, and
// starts the process lazily, at the first command. Requests go through call, whose reply ok and
// error unwrap into the value or the error, and TearDown ends the process and checks its exit
// code. Order matters: rows seeded before the first command are there when the process starts,
// while later ones are written beside a running process.
std::string minutes_ago(int minutes) { return format_rfc3339_utc(utc_now() - std::chrono::minutes(minutes), true); }

class ServerCommandsIpcTest : public ::testing::Test {
 protected:
  // The handle is opened at first use and kept, so seeding and counting share it while the process
  // runs on the same file.
  std::shared_ptr<Database> database() {
    if (!db_) db_ = must(Database::open(home_.database_file()));
    return db_;
  }

  template <typename F>
  void seed(F&& f) {
    // The callback's own result is dropped and success is returned, so a failed statement shows up
    // only if the callback checks it itself, as with must.
    must(database()->step([&](Connection& c) -> Result<void> {
      f(c);
      return {};
    }));
  }

  // Reads the first column of the first row. With no row it answers -1, which COUNT(*) cannot
  // yield, so a missing row cannot pass for a zero count.
  std::int64_t count(const std::string& sql) {
    return must(database()->step(
                    [&](Connection& c) { return c.query_optional(sql, [](Row& row) { return row.i64(0); }); }))
        .value_or(-1);
  }

  IpcProcess& ipc() {
    // HOME points the process at the temporary home, which is how it finds the file that
    // database() opens.
    if (!ipc_)
      ipc_ = std::make_unique<IpcProcess>(
          std::map<std::string, std::string>{{"HOME", home_.path().string()}, {"NO_COLOR", "1"}});
    return *ipc_;
  }

  // The whole reply line; fails the test when none came.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    // The id is raised before use, so the first request carries 1 and no id repeats within a test.
    const auto reply = ipc().call(++next_id_, cmd, args);
    if (!reply) {
      ADD_FAILURE() << cmd << " got no reply: " << ipc().stderr_text();
      return Json();
    }
    return *reply;
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    const Json reply = call(cmd, args);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The printed arguments and reply identify the failing call.
    EXPECT_EQ(reply["ok"], true) << cmd << " " << args.dump() << ": " << reply.dump();
    return reply["value"];
  }
  // The error is an object with kind and message when the command refuses, but a plain string when
  // its arguments cannot be read, so callers compare the whole JSON value.
  Json error(const std::string& cmd, const Json& args) {
    const Json reply = call(cmd, args);
    EXPECT_EQ(reply["ok"], false) << cmd << " " << args.dump() << ": " << reply.dump();
    return reply["error"];
  }

  void TearDown() override {
    // A test that sent no command has no process to end. Otherwise a nonzero exit code fails the
    // test even when the replies were right.
    if (ipc_) {
      EXPECT_EQ(ipc_->finish(), 0);
    }
  }

  // The order of these members matters: ipc_ is destroyed first, then the database handle, and the
  // home directory they both work in last.
  testing::ProgramHome home_;
  std::shared_ptr<Database> db_;
  std::unique_ptr<IpcProcess> ipc_;
  int next_id_ = 0;
};

// The seeding helper takes only a success flag, so the status word is written over afterwards.
// That allows pairs such as a successful sample whose status is "critical".
void seed_sample_with_status(Connection& c, const std::string& id, const std::string& server_id,
                             const std::string& sampled_at, bool successful, const std::string& status) {
  testing::seed_sample(c, id, server_id, sampled_at, successful);
  must(c.execute("UPDATE health_samples SET status = ?2 WHERE id = ?1", id, status));
}

// The rules are tried in order: archived, revoked, missing, then the health buckets. Of the
// sixteen servers, archived-revoked drops out as archived, revoked-missing and revoked make the 2
// in revokedHidden, and missing alone makes missingServers. The other 12 are the total.
TEST_F(ServerCommandsIpcTest, OverviewCountsEachServerUnderTheFirstRuleThatMatches) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_account(c, "b", "Empty Co");
    int n = 0;
    const auto server = [&](const std::string& id, const std::string& state = "active") {
      testing::seed_server(c, id, "a", id, ++n, state);
    };
    server("archived-revoked", "archived");
    // The state is matched with its exact case, so "Archived" is not archived. This server stays
    // in the total and, having no sample, counts as never checked and unknown.
    server("capital-archived", "Archived");
    server("revoked-missing", "missing");
    server("revoked");
    must(c.execute("UPDATE servers SET revoked = 1 WHERE id IN ('archived-revoked', 'revoked-missing', 'revoked')"));
    server("not-revoked");
    // A stored 0 must read as not revoked, so this server is counted, under warning.
    must(c.execute("UPDATE servers SET revoked = 0 WHERE id = 'not-revoked'"));
    server("missing", "missing");
    server("unreachable-and-old");
    server("stale-healthy");
    server("stale-critical");
    server("never-with-ssh");
    server("never-without-ssh");
    server("healthy");
    server("warning");
    server("critical");
    server("unknown-attempt");
    // A state other than archived or missing does not hide a server: this one ends up in healthy
    // through its sample.
    server("paused", "paused");
    // Five servers get SSH settings but configuredSsh is 3, because the missing and the revoked
    // one are outside the total.
    for (const char* id : {"never-with-ssh", "healthy", "unreachable-and-old", "missing", "revoked"})
      testing::seed_ssh_config(c, id);

    // The missing server's attempt is the newest of all: it still sets the last check time.
    seed_sample_with_status(c, "m-1", "missing", minutes_ago(1), false, "unreachable");
    // The last success is 30 hours old, which alone would make the server stale, but the newer
    // failed attempt decides first and puts it under unreachable.
    seed_sample_with_status(c, "u-1", "unreachable-and-old", minutes_ago(60 * 30), true, "healthy");
    seed_sample_with_status(c, "u-2", "unreachable-and-old", minutes_ago(5), false, "unreachable");
    // At 25 hours these two samples are just past the default window of 24, so both servers count
    // as stale, whatever status the sample carries.
    seed_sample_with_status(c, "s-1", "stale-healthy", minutes_ago(60 * 25), true, "healthy");
    seed_sample_with_status(c, "c-1", "stale-critical", minutes_ago(60 * 25), true, "critical");
    seed_sample_with_status(c, "h-1", "healthy", minutes_ago(10), true, "healthy");
    seed_sample_with_status(c, "w-1", "warning", minutes_ago(10), true, "warning");
    seed_sample_with_status(c, "k-1", "critical", minutes_ago(10), true, "critical");
    // An attempt was made, so this server is unknown without being never checked. That is why
    // unknown is 4 while neverChecked is 3.
    seed_sample_with_status(c, "x-1", "unknown-attempt", minutes_ago(10), false, "unknown");
    seed_sample_with_status(c, "p-1", "paused", minutes_ago(10), true, "healthy");
    seed_sample_with_status(c, "n-1", "not-revoked", minutes_ago(10), true, "warning");
    seed_sample_with_status(c, "r-1", "revoked", minutes_ago(10), true, "healthy");
    seed_sample_with_status(c, "a-1", "archived-revoked", minutes_ago(10), true, "healthy");
  });
  // The time is read back as stored, since a second minutes_ago(1) would be computed from a later
  // clock and could differ.
  const std::string newest = must(database()->step([](Connection& c) {
                               return c.query_optional("SELECT sampled_at FROM health_samples WHERE id = 'm-1'",
                                                       [](Row& row) { return row.text(0); });
                             })).value();

  const Json summary = ok("get_overview_summary");
  // Healthy is 2 from healthy and paused, warning is 2 from warning and not-revoked. The account
  // without servers still counts, which makes accounts 2.
  const Json expected = {
      {"totalServers", 12},
      {"activeServers", 12},
      {"missingServers", 1},
      {"configuredSsh", 3},
      {"neverChecked", 3},
      {"revokedHidden", 2},
      {"counts", {{"healthy", 2}, {"warning", 2}, {"critical", 1}, {"unreachable", 1}, {"unknown", 4}, {"stale", 2}}},
      {"lastCheckAt", newest},
      {"accounts", 2},
      {"activeRun", nullptr},
      {"demoMode", false},
  };
  EXPECT_EQ(summary, expected);
  const std::string line = summary.dump();
  std::int64_t bucketed = 0;
  // A counted server falls into exactly one bucket, so the buckets must add up to the total: 2 + 2
  // + 1 + 1 + 4 + 2 = 12.
  for (const auto& [bucket, n] : summary["counts"].items()) bucketed += n.get<std::int64_t>();
  EXPECT_EQ(bucketed, summary["totalServers"]) << line;
}

TEST_F(ServerCommandsIpcTest, EmptyFleetCountsNothingButTheCompanies) {
  seed([](Connection& c) { testing::seed_account(c, "a", "Acme"); });
  const Json summary = ok("get_overview_summary");
  EXPECT_EQ(summary["totalServers"], 0);
  // Empty buckets stay in the answer as zeros, so a reader can rely on all six keys.
  EXPECT_EQ(summary["counts"],
            Json({{"healthy", 0}, {"warning", 0}, {"critical", 0}, {"unreachable", 0}, {"unknown", 0}, {"stale", 0}}));
  EXPECT_EQ(summary["lastCheckAt"], nullptr);
  EXPECT_EQ(summary["accounts"], 1);
}

TEST_F(ServerCommandsIpcTest, ActiveRunIsTheRunningRunStartedLast) {
  seed([](Connection& c) { testing::seed_account(c, "a", "Acme"); });
  // Being the first command, this also starts the process, so the runs seeded below arrive after
  // its start-up.
  EXPECT_EQ(ok("get_overview_summary")["activeRun"], nullptr);
  // Written after the start-up, which turns runs left running into interrupted ones.
  seed([](Connection& c) {
    const auto run = [&](const std::string& id, const std::string& started, const std::string& status) {
      must(
          c.execute("INSERT INTO health_runs (id, scope, started_at, requested, status, is_demo) "
                    "VALUES (?1, 'all', ?2, 3, ?3, 0)",
                    id, started, status));
    };
    run("older", "2024-03-01T10:00:00.000Z", "running");
    run("newer", "2024-03-01T11:00:00.000Z", "running");
    // This run started last of the three but is completed. The status must therefore filter before
    // the latest start is picked, which leaves 11:00 ahead of 10:00.
    run("finished", "2024-03-01T12:00:00.000Z", "completed");
  });
  const Json active = ok("get_overview_summary")["activeRun"];
  EXPECT_EQ(active["id"], "newer");
  EXPECT_EQ(active["status"], "running");
  EXPECT_EQ(active["requested"], 3);
  EXPECT_EQ(active["finishedAt"], nullptr);
  // With no run left in the running state the answer goes back to null, without a restart of the
  // process.
  seed([](Connection& c) { must(c.execute("UPDATE health_runs SET status = 'cancelled'")); });
  EXPECT_EQ(ok("get_overview_summary")["activeRun"], nullptr);
}

TEST_F(ServerCommandsIpcTest, ChecksComeInTheirOrderAndAFailedCheckChangesNothing) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s", "a", "s", 1);
  });
  const auto failure = [](const char* kind, const char* message) { return Json{{"kind", kind}, {"message", message}}; };
  const Json invalid_state = failure("validation", "Invalid server state.");
  const Json not_found = failure("not_found", "Server not found.");
  const Json unknown_service = failure("validation", "Unknown service.");
  const Json bad_word = failure("validation", "Expectation must be required, ignored or auto.");
  // Several cases are wrong in more than one way, so the error shows which check comes first. A
  // bad state word wins over an unknown server; for expectations the order is service key, server,
  // then expectation word. Words are matched with their case, so "Archived", "NGINX" and
  // "Required" are all refused.
  const std::vector<std::tuple<std::string, Json, Json>> cases = {
      {"set_server_state", {{"id", "nope"}, {"dizozState", "Archived"}}, invalid_state},
      {"set_server_state", {{"id", "s"}, {"dizozState", "retired"}}, invalid_state},
      {"set_server_state", {{"id", "nope"}, {"dizozState", "archived"}}, not_found},
      {"set_service_expectation",
       {{"serverId", "nope"}, {"serviceKey", "NGINX"}, {"expectation", "x"}},
       unknown_service},
      {"set_service_expectation",
       {{"serverId", "s"}, {"serviceKey", "php"}, {"expectation", "required"}},
       unknown_service},
      {"set_service_expectation", {{"serverId", "nope"}, {"serviceKey", "nginx"}, {"expectation", "x"}}, not_found},
      {"set_service_expectation", {{"serverId", "s"}, {"serviceKey", "nginx"}, {"expectation", "Required"}}, bad_word},
      {"set_server_state",
       {{"id", "s"}},
       "invalid args `dizozState` for command `set_server_state`: missing required key"},
      {"delete_local_server",
       {{"id", 1}},
       "invalid args `id` for command `delete_local_server`: invalid type: integer, expected a string"},
  };
  for (const auto& [cmd, args, expected] : cases) EXPECT_EQ(error(cmd, args), expected) << cmd << " " << args.dump();
  // The refused calls must leave no trace: no expectation row, and server s still active.
  EXPECT_EQ(count("SELECT COUNT(*) FROM service_expectations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers WHERE id = 's' AND dizoz_state = 'active'"), 1);
  // Setting the state a server already has is a change like any other.
  EXPECT_EQ(ok("set_server_state", {{"id", "s"}, {"dizozState", "active"}}), nullptr);
}

TEST_F(ServerCommandsIpcTest, ArchiveRestoreAndDeleteKeepRunsAndAccounts) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "keep", "a", "keep", 1);
    testing::seed_server(c, "s", "a", "s", 2);
    // This mark is set so that the test can see it survive both archiving and restoring.
    must(c.execute("UPDATE servers SET missing_since = '2024-02-01T00:00:00.000Z' WHERE id = 's'"));
    testing::seed_ssh_config(c, "s");
    must(
        c.execute("INSERT INTO health_runs (id, scope, started_at, finished_at, requested, completed, succeeded, "
                  "failed, status, is_demo) VALUES ('run', 'all', '2024-03-01T10:00:00.000Z', "
                  "'2024-03-01T10:01:00.000Z', 2, 2, 1, 1, 'completed', 0)"));
    testing::seed_sample(c, "s-1", "s", minutes_ago(30), true);
    // The later sample is the failed one, so the server counts as unreachable once it is back in
    // the overview.
    testing::seed_sample(c, "s-2", "s", minutes_ago(20), false);
    testing::seed_error(c, "s-2-e", "s", "s-2", minutes_ago(20), "timed_out", "slow");
    // Tying the samples to the run makes the deletion below a real test that the run outlives
    // them.
    must(c.execute("UPDATE health_samples SET run_id = 'run'"));
    must(
        c.execute("INSERT INTO service_expectations (server_id, service_key, expectation, updated_at) "
                  "VALUES ('s', 'nginx', 'ignored', '2024-03-01T10:00:00.000Z')"));
  });
  EXPECT_EQ(ok("get_overview_summary")["totalServers"], 2);

  EXPECT_EQ(ok("set_server_state", {{"id", "s"}, {"dizozState", "archived"}}), nullptr);
  EXPECT_EQ(ok("get_overview_summary")["totalServers"], 1);
  // Archiving takes a server out of the overview, but its detail can still be read.
  EXPECT_EQ(ok("get_server", {{"id", "s"}})["item"]["dizozState"], "archived");
  EXPECT_EQ(ok("set_server_state", {{"id", "s"}, {"dizozState", "active"}}), nullptr);
  const Json restored = ok("get_overview_summary");
  EXPECT_EQ(restored["totalServers"], 2);
  EXPECT_EQ(restored["counts"]["unreachable"], 1) << "its samples are untouched";
  EXPECT_EQ(ok("get_server", {{"id", "s"}})["item"]["missingSince"], "2024-02-01T00:00:00.000Z");
  EXPECT_EQ(count("SELECT COUNT(*) FROM health_samples WHERE server_id = 's'"), 2);

  EXPECT_EQ(ok("delete_local_server", {{"id", "s"}}), nullptr);
  // Deleting is repeatable: a server already gone, or one that never existed, gives the same null
  // answer as a real deletion.
  EXPECT_EQ(ok("delete_local_server", {{"id", "s"}}), nullptr);
  EXPECT_EQ(ok("delete_local_server", {{"id", "never-was"}}), nullptr);
  // The rows that hang on the server in these four tables must go with it.
  for (const char* table : {"server_ssh_config", "health_samples", "health_errors", "service_expectations"}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table) + " WHERE server_id = 's'"), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM servers"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM dizoz_accounts"), 1);
  // Three columns are packed into one number: 2 completed, 1 succeeded and 1 failed give 200 + 10
  // + 1 = 211. The run keeps its tallies although its samples are gone.
  EXPECT_EQ(count("SELECT completed * 100 + succeeded * 10 + failed FROM health_runs WHERE id = 'run'"), 211);
  EXPECT_EQ(error("get_server", {{"id", "s"}})["message"], "Server not found.");
  EXPECT_EQ(error("get_server_history", {{"id", "s"}})["message"], "Server not found.");
  EXPECT_EQ(ok("get_overview_summary")["totalServers"], 1);
}

TEST_F(ServerCommandsIpcTest, OnlyTheCheckedLinkReachesTheOpener) {
  ok("get_app_info");
  // The process reports a link handed to the opener as an output line with the key openLink.
  // Collecting those lines shows what was really opened, apart from what the commands answered.
  const auto opened_links = [&] {
    std::vector<std::string> links;
    for (const Json& line : ipc().replies()) {
      if (line.contains("openLink")) links.push_back(line["openLink"]);
    }
    return links;
  };
  // An accepted link is opened in its normalised form: outer spaces are trimmed, scheme and host
  // become lower case, and port 443 is dropped as the https default. Path and query stay as they
  // were.
  EXPECT_EQ(ok("open_dizoz_link", {{"url", "  HTTPS://Dizoz.COM:443/servers/7?tab=sites "}}), nullptr);
  // In https URLs a backslash counts as a slash, so the host here ends at evil.example and the
  // rest is path, although the text contains dizoz.com after an @.
  EXPECT_EQ(error("open_dizoz_link", {{"url", "https://evil.example\\@dizoz.com/"}})["message"],
            "Only https://dizoz.com links can be opened.");
  // The right host is not enough; the scheme must be https as well.
  EXPECT_EQ(error("open_dizoz_link", {{"url", "http://dizoz.com/"}})["message"],
            "Only https://dizoz.com links can be opened.");
  EXPECT_EQ(error("open_dizoz_link", {{"url", "not a url"}}),
            Json({{"kind", "validation"}, {"message", "Invalid URL."}}));
  // A user name before the host is accepted, and the space in the path is opened as %20.
  EXPECT_EQ(ok("open_dizoz_link", {{"url", "https://me@dizoz.com/a b"}}), nullptr);
  // Comparing the full list also proves that the three refused links were never handed on.
  EXPECT_EQ(opened_links(),
            (std::vector<std::string>{"https://dizoz.com/servers/7?tab=sites", "https://me@dizoz.com/a%20b"}));
}

}  // namespace
}  // namespace corvane
