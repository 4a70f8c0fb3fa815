// The server list, detail and history commands and the service expectations, run in-process on a
// real database file so the answers can be compared as the exact text the page receives.

#include "commands/server_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "persistence/db.h"
#include "records/health_report.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/null_shell.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace corvane {
namespace {

using testing::must;

using testing::NullShell;

// Runs the server commands inside the test's own process by looking up their bodies in the command
// table. SetUp opens a database in a temporary directory and registers an AppState holding it on
// the app handle, so what seed writes is what the commands read. call runs a command, ok_text and
// ok take its success answer as text or parsed, and error takes its failure. Working in-process
// lets the tests compare exact reply text and pass in a callback that receives a long reply in
// parts.
std::string hours_ago(double hours) {
  return format_rfc3339_utc(utc_now() - std::chrono::milliseconds(static_cast<std::int64_t>(hours * 3'600'000)), true);
}

class ServerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testing::open_test_database(dir_.path());
    auto state = std::make_shared<AppState>();
    state->data_dir = dir_.path();
    state->db = db_;
    // Commands reach the database only through this registered state, so it must be in place
    // before the first call. The test keeps db_ as a second handle to the same database.
    app_->register_state(std::move(state));
  }

  template <typename F>
  void seed(F&& f) {
    // The callback may be a lambda or a plain function such as seed_mixed_fleet. Its result is not
    // looked at, so it has to check its own statements with must.
    must(db_->step([&](Connection& c) -> Result<void> {
      f(c);
      return {};
    }));
  }

  CommandReply call(std::string_view name, const Json& args = Json::object()) {
    const CommandBody body = find_command(name);
    // An unknown name throws instead of giving a failed reply, so a misspelt command cannot pass
    // where an error is expected.
    if (!body) throw std::runtime_error("no command " + std::string(name));
    return body(CommandArgs(app_, name, args));
  }

  // The answer's JSON text; fails the test when the command failed.
  std::string ok_text(std::string_view name, const Json& args = Json::object()) {
    const CommandReply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return reply.json;
  }
  Json ok(std::string_view name, const Json& args = Json::object()) { return Json::parse(ok_text(name, args)); }

  Json error(std::string_view name, const Json& args) {
    const CommandReply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
    // Here the reply's JSON is the error itself, without an envelope around it: an object for a
    // refusal, a plain string for unreadable arguments.
    return Json::parse(reply.json);
  }

  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>(std::make_shared<NullShell>());
};

// Shared by the tests that expect a command to find no such server, whether the id is unknown,
// empty or already deleted.
const Json kServerNotFound = {{"kind", "not_found"}, {"message", "Server not found."}};

// A fleet with every kind of entry: never checked, failed after a success, only failures, a
// profile user, archived, missing, revoked, a server of a deleted account.
void seed_mixed_fleet(Connection& c) {
  testing::seed_account(c, "a", "Acme", "#112233");
  testing::seed_account(c, "b", "beta");
  testing::seed_server(c, "never", "a", "never", 1);
  testing::seed_server(c, "flaky", "a", "Flaky", 2);
  testing::seed_server(c, "down", "b", "down", 3, "missing");
  testing::seed_server(c, "old", "b", "old", 4, "archived");
  testing::seed_server(c, "gone", "b", "revoked", 5);
  // Tags and type are filled in so that the comparison of list and detail also covers an entry
  // with these values set.
  must(c.execute("UPDATE servers SET revoked = 1, tags_json = '[\"x\"]', server_type = 'app' WHERE id = 'gone'"));
  testing::seed_ssh_config(c, "flaky");
  testing::seed_manual_ssh(c, "down",
                           {.host = "down.example", .port = 2222, .username = "ops", .identity_file = std::nullopt});
  // A success two hours ago followed by a failure one hour ago makes the latest sample and the
  // latest successful sample two different rows.
  testing::seed_sample(c, "flaky-1", "flaky", hours_ago(2), true, "All good");
  testing::seed_sample(c, "flaky-2", "flaky", hours_ago(1), false, "Host unreachable");
  testing::seed_error(c, "flaky-2-e", "flaky", "flaky-2", hours_ago(1), "timed_out", "no answer");
  // This server has only a failed attempt, so its latest successful sample must come back as null.
  testing::seed_sample(c, "down-1", "down", hours_ago(3), false, "Host unreachable");
  testing::seed_error(c, "down-1-e", "down", "down-1", hours_ago(3), "dns_failure", "no such host");
  testing::seed_sample(c, "old-1", "old", hours_ago(30), true, "All good");
}

// Cuts the item out of each server's detail reply, joins the cuts into an array in list order and
// compares that text with the list reply. A difference in key order or number format would show,
// which a comparison of parsed values could miss.
TEST_F(ServerCommandsTest, DetailItemIsTheListEntryByteForByte) {
  seed(seed_mixed_fleet);
  seed([](Connection& c) {
    must(c.execute_batch("PRAGMA foreign_keys = OFF"));
    testing::seed_server(c, "orphan", "deleted-account", "orphan", 9);
    must(c.execute_batch("PRAGMA foreign_keys = ON"));
  });
  const std::string list = ok_text("list_servers");
  const Json entries = Json::parse(list);
  // The five servers of the mixed fleet and the orphan: archived, missing and revoked servers are
  // listed too.
  ASSERT_EQ(entries.size(), 6u);
  std::string rebuilt = "[";
  for (const Json& entry : entries) {
    const std::string id = entry["id"];
    const std::string detail = ok_text("get_server", {{"id", id}});
    ASSERT_TRUE(detail.starts_with("{\"item\":")) << detail;
    // The item ends where this key begins. The first match is the right one only as long as the
    // item holds no key of the same name.
    const std::size_t end = detail.find(",\"latestSample\":");
    ASSERT_NE(end, std::string::npos);
    // Only the opening bracket is there before the first entry, so the comma is skipped for that
    // one.
    if (rebuilt.size() > 1) rebuilt += ",";
    // The prefix {"item": is 8 characters long, so the item starts at 8 and runs for end - 8
    // characters.
    rebuilt += detail.substr(8, end - 8);
  }
  rebuilt += "]";
  EXPECT_EQ(rebuilt, list);
}

TEST_F(ServerCommandsTest, DetailKeysSamplesAndDashboardAddress) {
  seed(seed_mixed_fleet);
  seed([](Connection& c) {
    HealthReport report;
    report.host.hostname = "flaky-host";
    // The report goes through the program's own writer, so reading it back must give the same host
    // name. The other sample gets text that is not JSON.
    must(c.execute("UPDATE health_samples SET report_json = ?1 WHERE id = 'flaky-1'", write_health_report(report)));
    must(c.execute("UPDATE health_samples SET report_json = 'not json' WHERE id = 'flaky-2'"));
  });
  const std::string text = ok_text("get_server", {{"id", "flaky"}});
  const Json flaky = Json::parse(text);
  std::size_t at = 0;
  for (const char* key : {"{\"item\":", ",\"latestSample\":", ",\"latestSuccessfulSample\":", ",\"expectations\":",
                          ",\"effectiveExpectations\":", ",\"dizozUrl\":"}) {
    // Each search starts where the previous key was found, so the keys must come in this order and
    // not merely be present.
    const std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
    at = found;
  }
  // Six keys were found above; the size makes sure there is no seventh.
  EXPECT_EQ(flaky.size(), 6u);
  EXPECT_EQ(flaky["latestSample"]["id"], "flaky-2");
  EXPECT_EQ(flaky["latestSample"]["report"], nullptr) << "an unreadable report reads as none";
  EXPECT_EQ(flaky["latestSuccessfulSample"]["id"], "flaky-1");
  EXPECT_EQ(flaky["latestSuccessfulSample"]["report"]["host"]["hostname"], "flaky-host");
  // The error row belongs to the latest attempt, so its kind shows in the health even though an
  // older success exists.
  EXPECT_EQ(flaky["item"]["health"]["lastErrorKind"], "timed_out");
  EXPECT_EQ(flaky["expectations"], Json::array());
  EXPECT_EQ(flaky["dizozUrl"], "https://dizoz.com/");

  const Json never = ok("get_server", {{"id", "never"}});
  EXPECT_EQ(never["latestSample"], nullptr);
  EXPECT_EQ(never["latestSuccessfulSample"], nullptr);
  EXPECT_EQ(never["item"]["health"]["neverChecked"], true);
  EXPECT_EQ(never["effectiveExpectations"], Json::array()) << "no Dizoz type, no defaults";
  // The address is the same for two different servers, so it does not depend on which one is asked
  // for.
  EXPECT_EQ(never["dizozUrl"], flaky["dizozUrl"]);

  const Json down = ok("get_server", {{"id", "down"}});
  EXPECT_EQ(down["latestSuccessfulSample"], nullptr);
  EXPECT_EQ(down["item"]["dizozState"], "missing");
  // Archived and revoked servers still have a detail, though the overview leaves them out.
  EXPECT_EQ(ok("get_server", {{"id", "old"}})["item"]["dizozState"], "archived");
  EXPECT_EQ(ok("get_server", {{"id", "gone"}})["item"]["revoked"], true);

  EXPECT_EQ(error("get_server", {{"id", "nope"}}), kServerNotFound);
  // An empty id is a valid string that matches no server, so it is not found rather than an
  // argument error.
  EXPECT_EQ(error("get_server", {{"id", ""}}), kServerNotFound);
  EXPECT_EQ(ok("delete_local_server", {{"id", "flaky"}}), nullptr);
  // After a deletion the server is indistinguishable from one that never existed.
  EXPECT_EQ(error("get_server", {{"id", "flaky"}}), kServerNotFound);
  EXPECT_EQ(error("get_server", Json::object()), "invalid args `id` for command `get_server`: missing required key");
}

TEST_F(ServerCommandsTest, EmptyFleetListsNothing) {
  // The text must be an empty array and not null, and an account without servers must not add an
  // entry.
  EXPECT_EQ(ok_text("list_servers"), "[]");
  seed([](Connection& c) { testing::seed_account(c, "a", "Acme"); });
  EXPECT_EQ(ok_text("list_servers"), "[]");
}

// Inner text of a JSON array: "[a,b]" gives "a,b".
std::string elements_of(const std::string& array) { return array.substr(1, array.size() - 2); }

TEST_F(ServerCommandsTest, ALongListComesInPartsThatJoinToTheWholeReply) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme", "#112233");
    testing::seed_account(c, "b", "beta");
    for (int n = 0; n < 600; ++n) {
      const std::string id = "s" + std::to_string(n);
      // Names count down from web-599 while ids count up from s0, so the two orders run against
      // each other. Odd numbers go to one account and even ones to the other.
      testing::seed_server(c, id, n % 2 ? "a" : "b", "web-" + std::to_string(599 - n), n);
      if (n % 4 == 0) testing::seed_ssh_config(c, id);
      // The remainder by 3 picks the history: 0 is never checked, 1 has a success, 2 has a success
      // and a later failure. Server s8, for example, has SSH settings since 8 divides by 4, and
      // both samples since 8 leaves 2.
      if (n % 3 == 0) continue;
      testing::seed_sample(c, id + "-1", id, hours_ago(2), true, "All good");
      if (n % 3 == 2) {
        testing::seed_sample(c, id + "-2", id, hours_ago(1), false, "Host unreachable");
        testing::seed_error(c, id + "-2-e", id, id + "-2", hours_ago(1), "timed_out", "no answer");
      }
    }
  });
  const std::string whole = ok_text("list_servers");

  // Collects the parts in the order they arrive. The final part does not go through the callback
  // but is the command's own reply, so it is added at the end.
  auto parted = [&] {
    std::vector<std::string> parts;
    const CommandReply last = find_command("list_servers")(
        CommandArgs(app_, "list_servers", Json::object(), [&](std::string part) { parts.push_back(std::move(part)); }));
    EXPECT_TRUE(last.ok) << last.json;
    parts.push_back(last.json);
    return parts;
  };
  const std::vector<std::string> parts = parted();
  ASSERT_EQ(parts.size(), 3u) << "600 servers in parts of 250";
  EXPECT_EQ(Json::parse(parts[0]).size(), 250u);
  EXPECT_EQ(Json::parse(parts[1]).size(), 250u);
  EXPECT_EQ(Json::parse(parts[2]).size(), 100u);
  // Every part is a complete JSON array, so its brackets must come off before the parts are joined
  // with commas.
  EXPECT_EQ("[" + elements_of(parts[0]) + "," + elements_of(parts[1]) + "," + elements_of(parts[2]) + "]", whole)
      << "the parts, joined, are the whole reply byte for byte";

  // Exactly one part's worth is no parts at all.
  seed([](Connection& c) { must(c.execute("DELETE FROM servers WHERE dizoz_server_id >= 250")); });
  const std::vector<std::string> single = parted();
  // Servers 0 to 249 are left, exactly 250, so the callback is never called and the one entry is
  // the reply itself.
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], ok_text("list_servers"));
}

TEST_F(ServerCommandsTest, StaleWindowComesFromTheStoredSettings) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s", "a", "s", 1);
    // Three hours lies between the two windows tested here: fresh under the default of 24 hours,
    // stale once the window is 2.
    testing::seed_sample(c, "s-1", "s", hours_ago(3), true);
  });
  EXPECT_EQ(ok("list_servers")[0]["health"]["stale"], false);
  const Json defaults = ok("get_settings");
  seed([&](Connection& c) {
    // Starting from the answered defaults and changing one key keeps the rest of the stored
    // settings valid, so only the window can explain the new result.
    Json settings = defaults["settings"];
    settings["staleAfterHours"] = 2;
    testing::seed_settings_json(c, settings.dump());
  });
  EXPECT_EQ(ok("list_servers")[0]["health"]["stale"], true);
  // List and detail must agree on staleness, so both have to use the stored window.
  EXPECT_EQ(ok("get_server", {{"id", "s"}})["item"]["health"]["stale"], true);
  // Unreadable settings are the defaults again: 24 hours.
  seed([](Connection& c) { testing::seed_settings_json(c, "{broken"); });
  EXPECT_EQ(ok("list_servers")[0]["health"]["stale"], false);
}

// Keeps the order of the list, so comparing ids also checks the sorting.
std::vector<std::string> ids_of(const Json& list) {
  std::vector<std::string> ids;
  for (const Json& entry : list) ids.push_back(entry["id"]);
  return ids;
}

TEST_F(ServerCommandsTest, HistoryLimitsAndNewestFirst) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "h", "a", "h", 1);
    testing::seed_server(c, "other", "a", "other", 2);
    testing::seed_server(c, "quiet", "a", "quiet", 3);
    // Stores a failed sample and its error row at the same time. Failures are listed by the
    // error's id, attempts by the sample's, so one call can appear as bad-1-e in one list and
    // bad-1 in the other.
    const auto bad = [&](const std::string& id, const std::string& at) {
      testing::seed_sample(c, id, "h", at, false);
      testing::seed_error(c, id + "-e", "h", id, at, "timed_out", id);
    };
    testing::seed_sample(c, "ok-1", "h", "2024-03-01T10:00:00.000Z", true);
    bad("bad-1", "2024-03-01T11:00:00.000Z");
    testing::seed_sample(c, "ok-2", "h", "2024-03-01T12:00:00.000Z", true);
    bad("bad-2", "2024-03-01T13:00:00.000Z");
    // Same time as ok-3, stored after it: it comes first.
    testing::seed_sample(c, "ok-3", "h", "2024-03-01T14:00:00.000Z", true);
    bad("bad-3", "2024-03-01T14:00:00.000Z");
    // These rows are newer than any of server h, so they would come first if the history were not
    // limited to the server asked for.
    testing::seed_sample(c, "elsewhere", "other", "2024-03-02T00:00:00.000Z", true);
    testing::seed_error(c, "elsewhere-e", "other", "elsewhere", "2024-03-02T00:00:00.000Z", "timed_out", "x");
    // One sample really has a report, so a null report in the history means it was left out and
    // not that there was none.
    must(c.execute("UPDATE health_samples SET report_json = ?1 WHERE id = 'ok-3'", write_health_report({})));
  });
  const std::vector<std::string> all_ok = {"ok-3", "ok-2", "ok-1"};
  const std::vector<std::string> all_bad = {"bad-3-e", "bad-2-e", "bad-1-e"};
  const std::vector<std::string> all = {"bad-3", "ok-3", "bad-2", "ok-2", "bad-1", "ok-1"};
  struct Case {
    Json args;
    std::size_t take;
  };
  // The limit applies to each of the three lists on its own. Limits of 0 and -5 are raised to 1,
  // and 5000 returns what there is. With a limit of 2 the lists hold ok-3 and ok-2, bad-3-e and
  // bad-2-e, and bad-3 and ok-3.
  const std::vector<Case> cases = {
      {{{"id", "h"}}, 6},
      {{{"id", "h"}, {"limit", nullptr}}, 6},
      {{{"id", "h"}, {"limit", 0}}, 1},
      {{{"id", "h"}, {"limit", -5}}, 1},
      {{{"id", "h"}, {"limit", 2}}, 2},
      {{{"id", "h"}, {"limit", 5000}}, 6},
  };
  const auto first = [](const std::vector<std::string>& ids, std::size_t n) {
    // The minimum keeps the end inside the vector: a take of 6 on a list of three ids gives those
    // three.
    return std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(n, ids.size())));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const std::string text = ok_text("get_server_history", c.args);
    EXPECT_TRUE(text.starts_with("{\"successful\":[")) << text;
    EXPECT_LT(text.find("],\"failures\":["), text.find("],\"attempts\":[")) << text;
    const Json history = Json::parse(text);
    EXPECT_EQ(history.size(), 3u);
    EXPECT_EQ(ids_of(history["successful"]), first(all_ok, c.take));
    EXPECT_EQ(ids_of(history["failures"]), first(all_bad, c.take));
    EXPECT_EQ(ids_of(history["attempts"]), first(all, c.take));
    for (const Json& sample : history["attempts"]) EXPECT_EQ(sample["report"], nullptr) << "history carries no report";
  }

  // A server without samples has an empty history, which is an answer and not an error.
  const Json quiet = ok("get_server_history", {{"id", "quiet"}});
  EXPECT_EQ(quiet, Json({{"successful", Json::array()}, {"failures", Json::array()}, {"attempts", Json::array()}}));
  // An unknown server is refused, so an empty history cannot be mistaken for one.
  EXPECT_EQ(error("get_server_history", {{"id", "nope"}, {"limit", 0}}), kServerNotFound);
  // Text that looks like a number is not converted.
  EXPECT_EQ(error("get_server_history", {{"id", "h"}, {"limit", "5"}}),
            "invalid args `limit` for command `get_server_history`: invalid type: string, expected an i64 integer "
            "or null");
}

TEST_F(ServerCommandsTest, HistoryDefaultsToAHundredAndCapsAtAThousand) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "busy", "a", "busy", 1);
    // One transaction around the inserts spares a commit for each of the 1001 rows.
    must(c.transaction([&](Connection& tx) -> Result<void> {
      // One row more than the cap, so that 1000 results prove the cap and not a lack of data.
      for (int i = 0; i < 1001; ++i) {
        char at[32];
        // The counter is spread over hours, minutes and seconds to give rising, distinct times:
        // 1000 becomes 00:16:40.
        std::snprintf(at, sizeof at, "2024-03-01T%02d:%02d:%02d.000Z", i / 3600, i / 60 % 60, i % 60);
        testing::seed_sample(tx, "s" + std::to_string(i), "busy", at, true);
      }
      return {};
    }));
  });
  for (const auto& [args, expected] :
       std::vector<std::pair<Json, std::size_t>>{{{{"id", "busy"}}, 100},
                                                 {{{"id", "busy"}, {"limit", nullptr}}, 100},
                                                 {{{"id", "busy"}, {"limit", 1000}}, 1000},
                                                 {{{"id", "busy"}, {"limit", 5000}}, 1000}}) {
    const Json history = ok("get_server_history", args);
    EXPECT_EQ(history["successful"].size(), expected) << args.dump();
    EXPECT_EQ(history["attempts"].size(), expected) << args.dump();
    // The newest sample leads in every case, so what the limit cuts off is the oldest end,
    // starting with s0.
    EXPECT_EQ(history["attempts"][0]["id"], "s1000");
  }
  // The extremes of the 64-bit range must also land within 1 to 1000.
  EXPECT_EQ(server_history_limit(std::numeric_limits<std::int64_t>::min()), 1);
  EXPECT_EQ(server_history_limit(std::numeric_limits<std::int64_t>::max()), 1000);
}

Json expectation(const std::string& key, const std::string& word) {
  return {{"serviceKey", key}, {"expectation", word}};
}

TEST_F(ServerCommandsTest, StoredExpectationsOverrideTheDefaultsUntilSetBackToAuto) {
  seed([](Connection& c) {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "app", "a", "app", 1);
    // The defaults expected below go with these columns; a server without a type has none.
    must(
        c.execute("UPDATE servers SET server_type = 'App', php_version = '8.3', database_type = 'mysql8' "
                  "WHERE id = 'app'"));
  });
  const auto set = [&](const std::string& key, const std::string& word) {
    EXPECT_EQ(ok("set_service_expectation", {{"serverId", "app"}, {"serviceKey", key}, {"expectation", word}}),
              nullptr);
  };
  // Asks again on every call, so each check sees the rows as they are at that moment.
  const auto detail = [&] { return ok("get_server", {{"id", "app"}}); };
  // The entries come sorted by service key, and the checks on the merged list below rely on that
  // order.
  const Json defaults = Json::array(
      {expectation("mysql", "required"), expectation("nginx", "required"), expectation("php-fpm", "required")});
  EXPECT_EQ(detail()["expectations"], Json::array());
  EXPECT_EQ(detail()["effectiveExpectations"], defaults);

  set("nginx", "ignored");
  set("redis", "required");
  // The first list holds only stored rows. The second merges them with the defaults: the stored
  // nginx word replaces its default, and redis, which has no default, is added in key order.
  EXPECT_EQ(detail()["expectations"], Json::array({expectation("nginx", "ignored"), expectation("redis", "required")}));
  EXPECT_EQ(detail()["effectiveExpectations"],
            Json::array({expectation("mysql", "required"), expectation("nginx", "ignored"),
                         expectation("php-fpm", "required"), expectation("redis", "required")}));

  set("nginx", "auto");
  set("redis", "auto");
  set("memcached", "auto");
  // Setting auto removes the stored row instead of keeping the word, and it is accepted for
  // memcached, which never had one. With no rows left the defaults apply unchanged.
  EXPECT_EQ(detail()["expectations"], Json::array());
  EXPECT_EQ(detail()["effectiveExpectations"], defaults);

  // The same word again replaces the row's time and keeps one row.
  const auto stored = [&] {
    // Read straight from the table, because the detail reply's expectations carry no time.
    return must(db_->step([](Connection& c) {
      return c.query_all("SELECT expectation, updated_at FROM service_expectations WHERE server_id = 'app'",
                         [](Row& row) { return std::pair{row.text(0), row.text(1)}; });
    }));
  };
  set("horizon", "required");
  const auto before = stored();
  // Stops here unless there is one row, since the lines below index it.
  ASSERT_EQ(before.size(), 1u);
  // The time has a fixed width with milliseconds and ends in Z, so comparing two of them as text
  // gives their order in time.
  EXPECT_EQ(before[0].second.size(), std::string("2024-01-01T00:00:00.000Z").size());
  EXPECT_TRUE(before[0].second.ends_with("Z"));
  while (now_rfc3339() == before[0].second) {
    // The clock moves on within a millisecond; the second write must carry a later time.
  }
  set("horizon", "required");
  const auto after = stored();
  // The second write must update the row in place, not add another beside it.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0].second, before[0].second);
}

}  // namespace
}  // namespace corvane
