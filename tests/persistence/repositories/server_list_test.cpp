/*
 * Seeds a SQLite database in a temporary directory and checks what the server list queries make of
 * it: order, health summaries, JSON and errors. Tests write rows through run() and read them back
 * with list() or health_of() at a fixed time, because staleness depends on the clock. The list
 * from fetch_server_list is also the reference for the other readers: count facts, the list handed
 * over in runs and servers picked by id have to agree with it, mostly on the data of
 * seed_varied_fleet(). The last test covers the time parser that at() relies on.
 */
#include "persistence/repositories/server_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "persistence/repositories/health_samples.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/time_parse.h"

namespace corvane {
namespace {

using testing::must;
using Ids = std::optional<std::vector<std::string>>;

// For literals that are known to parse: value() throws on an empty optional, so a mistyped time
// stops the test instead of yielding a wrong instant.
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }

// Gives a test its own database. GoogleTest builds a new fixture object for each test, so rows
// seeded in one are not seen by the next.
class ServerListTest : public ::testing::Test {
 protected:
  // Unwraps the result of the step with must(), so it suits work that is expected to succeed.
  // Tests that look at an error call db_->step() themselves and keep the result.
  template <typename F>
  auto run(F&& f) {
    return must(db_->step(std::forward<F>(f)));
  }

  // The database is opened here, before the test body, so run() and the helpers built on it can
  // use db_ without a check.
  void SetUp() override { db_ = testing::open_test_database(dir_.path()); }

  // An absent ids asks for the whole list, while an empty vector asks for no servers at all. The
  // default window of 24 hours and the default now of noon on 2 March 2024 are what the seeded
  // times in the tests are chosen against.
  std::vector<ServerListItem> list(Ids ids = std::nullopt, std::uint32_t hours = 24,
                                   std::string_view now = "2024-03-02T12:00:00.000Z") {
    return run([&](Connection& c) { return fetch_server_list(c, ids, hours, at(now)); });
  }

  // Builds the whole list and picks one entry out of it, so a server is summarised next to its
  // neighbours as in real use. An unknown id marks the test as failed but does not stop it; the
  // caller then goes on with a default summary.
  ServerHealthSummary health_of(const std::string& server_id, std::string_view now = "2024-03-02T12:00:00.000Z") {
    for (auto& item : list(std::nullopt, 24, now)) {
      if (item.server.id == server_id) return item.health;
    }
    ADD_FAILURE() << "no entry for " << server_id;
    return {};
  }

  // Declared before db_ on purpose of lifetime: members are destroyed in reverse order, so this
  // handle on the database is released before the directory object goes.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

// Servers are inserted with web-2 ahead of Web-1 and account b ahead of a, so the order of
// insertion cannot pass for the sorted one.
TEST_F(ServerListTest, SortedByUnicodeLowerCaseAccountThenServerName) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "b", "beta");
    testing::seed_account(c, "a", "Alpha", "#00ff00");
    testing::seed_account(c, "e", "Émile");
    testing::seed_account(c, "z", "zeta");
    int n = 0;
    for (const char* account : {"b", "a"}) {
      testing::seed_server(c, std::string(account) + "2", account, "web-2", ++n);
      testing::seed_server(c, std::string(account) + "1", account, "Web-1", ++n);
    }
    testing::seed_server(c, "e1", "e", "x", ++n);
    testing::seed_server(c, "z1", "z", "x", ++n);
    must(c.execute_batch("PRAGMA foreign_keys = OFF"));
    testing::seed_server(c, "orphan", "gone", "x", ++n);
    must(c.execute_batch("PRAGMA foreign_keys = ON"));
    return {};
  });
  std::vector<std::string> order;
  for (const auto& item : list()) order.push_back(item.account_name + "/" + item.server.name);
  // The orphan is listed under "Unknown", which sorts as "unknown" between beta and zeta; compared
  // by raw bytes its capital U would come before beta. "Émile" comes last because the UTF-8 bytes
  // of é are greater than that of z.
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha/Web-1", "Alpha/web-2", "beta/Web-1", "beta/web-2", "Unknown/x",
                                             "zeta/x", "Émile/x"}));
  const auto items = list();
  // Index 0 is Alpha/Web-1, whose account was seeded with a colour. Index 4 is the orphan, which
  // has a substitute name but no colour.
  EXPECT_EQ(items[0].account_color, "#00ff00");
  EXPECT_EQ(items[4].account_color, std::nullopt);
}

// "same" and "SAME" are equal once lower-cased, so the sort has to be stable with respect to the
// id list for the result to be defined.
TEST_F(ServerListTest, IdListKeepsItsOrderForEqualNamesAndFailsOnAMissingServer) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "x1", "a", "same", 1);
    testing::seed_server(c, "x2", "a", "SAME", 2);
    testing::seed_server(c, "x3", "a", "other", 3);
    return {};
  });
  std::vector<std::string> ids;
  // "other" sorts first and moves x3 to the front. x2 then stays ahead of x1 because the id list
  // names it first, although x1 was inserted earlier.
  for (const auto& item : list(std::vector<std::string>{"x2", "x1", "x3"})) ids.push_back(item.server.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"x3", "x2", "x1"}));

  EXPECT_TRUE(list(std::vector<std::string>{}).empty());
  // One unknown id fails the call even though x1 and x3 exist; the caller gets no partial list.
  auto missing =
      db_->step([](Connection& c) { return fetch_server_list(c, std::vector<std::string>{"x1", "nope", "x3"}, 24); });
  EXPECT_EQ(missing.error(), server_not_found());
  // The lookup of a single server reports an empty id with the same error as an unknown one.
  EXPECT_EQ(db_->step([](Connection& c) { return fetch_server(c, ""); }).error(), server_not_found());
}

// Without samples the summary text depends on whether SSH settings exist; the rest of the health
// is the same for both servers.
TEST_F(ServerListTest, ServersWithoutSamples) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "bare", "a", "bare", 1);
    testing::seed_server(c, "configured", "a", "configured", 2);
    testing::seed_ssh_config(c, "configured");
    return {};
  });
  const auto bare = health_of("bare");
  EXPECT_EQ(bare.status, HealthStatus::unknown);
  EXPECT_TRUE(bare.never_checked);
  // Staleness is about the age of a success, so a server that was never checked is not stale.
  EXPECT_FALSE(bare.stale);
  EXPECT_EQ(bare.last_attempt_successful, std::nullopt);
  EXPECT_EQ(bare.summary, "SSH not configured");
  // Comparing with a default-built summary also covers the members not named above: a value that
  // slips into one of them breaks the equality.
  ServerHealthSummary expected;  // every optional member absent
  expected.summary = "SSH not configured";
  EXPECT_EQ(bare, expected);
  expected.summary = "Never checked";
  EXPECT_EQ(health_of("configured"), expected);
}

// Three servers share one history of failure, success, failure and differ only in their error
// record, which isolates the rule for matching an error to an attempt.
TEST_F(ServerListTest, NewestFailureOverAnOlderSuccess) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    // The character id[1] is passed as the number of the server, so "s1" gets the character code
    // 49 and the three numbers differ.
    for (const char* id : {"s1", "s2", "s3"}) testing::seed_server(c, id, "a", id, id[1]);
    for (const char* id : {"s1", "s2", "s3"}) {
      const std::string sid(id);
      testing::seed_sample(c, sid + "-old", sid, "2024-03-02T10:00:00.000Z", false, "older failure");
      testing::seed_sample(c, sid + "-good", sid, "2024-03-02T11:00:00.000Z", true, "All good");
      testing::seed_sample(c, sid + "-bad", sid, "2024-03-02T11:30:00.000Z", false, "Host unreachable");
    }
    // Only e1 points at the newest attempt of its server. e2 has the right time but no sample, and
    // e3 has the latest time but points at the 10:00 attempt, so neither may be shown.
    testing::seed_error(c, "e1", "s1", "s1-bad", "2024-03-02T11:30:00.000Z", "ssh_unavailable", "No route to host");
    testing::seed_error(c, "e2", "s2", std::nullopt, "2024-03-02T11:30:00.000Z", "ssh_unavailable", "no sample");
    testing::seed_error(c, "e3", "s3", "s3-old", "2024-03-02T11:31:00.000Z", "ssh_unavailable", "older attempt");
    return {};
  });
  const auto s1 = health_of("s1");
  // Status, summary and last_checked_at come from the 11:30 failure, while last_success_at comes
  // from the 11:00 success. The entry is a blend of two samples.
  EXPECT_EQ(s1.status, HealthStatus::unreachable);
  EXPECT_FALSE(s1.never_checked);
  EXPECT_FALSE(s1.stale);
  EXPECT_EQ(s1.last_checked_at, "2024-03-02T11:30:00.000Z");
  EXPECT_EQ(s1.last_success_at, "2024-03-02T11:00:00.000Z");
  EXPECT_EQ(s1.last_attempt_successful, false);
  EXPECT_EQ(s1.last_error_kind, "ssh_unavailable");
  EXPECT_EQ(s1.last_error, "No route to host");
  // The readings belong to the newest success and stay visible while the server is unreachable.
  // Taking them from the newest attempt would lose them at each failure.
  EXPECT_EQ(s1.cpu_percent, 23.5);
  EXPECT_EQ(s1.mem_percent, 48.0);
  EXPECT_EQ(s1.root_percent, 41.0);
  EXPECT_EQ(s1.uptime_seconds, 1234567);
  EXPECT_EQ(s1.load1, 0.42);
  EXPECT_EQ(s1.cpu_count, 2);
  EXPECT_EQ(s1.summary, "Host unreachable");
  // An error record that does not match leaves the error members empty but must not disturb the
  // readings from the success.
  for (const char* id : {"s2", "s3"}) {
    const auto other = health_of(id);
    EXPECT_EQ(other.last_error_kind, std::nullopt) << id;
    EXPECT_EQ(other.last_error, std::nullopt) << id;
    EXPECT_EQ(other.cpu_percent, 23.5) << id;
  }
}

// Covers two edges of choosing samples: a history with no success in it, and two attempts with the
// same time.
TEST_F(ServerListTest, OnlyFailedAttemptsAndTimestampTies) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "failing", "a", "failing", 1);
    testing::seed_sample(c, "f1", "failing", "2024-03-01T00:00:00.000Z", false, "down");
    testing::seed_server(c, "tied", "a", "tied", 2);
    testing::seed_sample(c, "t1", "tied", "2024-03-02T11:00:00.000Z", false, "first inserted");
    testing::seed_sample(c, "t2", "tied", "2024-03-02T11:00:00.000Z", true, "inserted later");
    return {};
  });
  const auto failing = health_of("failing");
  // The attempt is 36 hours old at the default now, beyond the 24-hour window, yet not stale
  // because there is no success whose age could be measured.
  EXPECT_FALSE(failing.stale);
  EXPECT_FALSE(failing.never_checked);
  EXPECT_EQ(failing.last_success_at, std::nullopt);
  EXPECT_EQ(failing.cpu_percent, std::nullopt);
  EXPECT_EQ(failing.status, HealthStatus::unreachable);
  const auto tied = health_of("tied");
  // Both samples have the time 11:00, so the time alone cannot decide and the one inserted later
  // counts as the newest.
  EXPECT_EQ(tied.summary, "inserted later");
  EXPECT_EQ(tied.last_attempt_successful, true);
}

// The newest success behind a failed attempt is read on its own; ties at one time go to the
// later insert on both sides, for the whole list and for an id list alike.
TEST_F(ServerListTest, NewestSuccessBehindAFailedAttemptAtTheSameTime) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "x", "a", "x", 1);
    // x1, x2 and x3 share one time, so insertion order makes x3 the newest attempt and x2 the
    // newest success. x0 is inserted last but is an hour older, which shows that time is compared
    // before insertion order.
    testing::seed_sample(c, "x1", "x", "2024-03-02T11:00:00.000Z", true, "first success");
    testing::seed_sample(c, "x2", "x", "2024-03-02T11:00:00.000Z", true, "second success");
    testing::seed_sample(c, "x3", "x", "2024-03-02T11:00:00.000Z", false, "failed last");
    testing::seed_sample(c, "x0", "x", "2024-03-02T10:00:00.000Z", true, "older success");
    // Different readings make the two tied successes distinguishable: 20.0 in the result means x2
    // was read, 10.0 would mean x1.
    must(c.execute("UPDATE health_samples SET cpu_percent = 10.0 WHERE id = 'x1'"));
    must(c.execute("UPDATE health_samples SET cpu_percent = 20.0 WHERE id = 'x2'"));
    testing::seed_server(c, "y", "a", "y", 2);
    testing::seed_sample(c, "y1", "y", "2024-03-02T09:00:00.000Z", true, "success");
    testing::seed_sample(c, "y2", "y", "2024-03-02T11:00:00.000Z", false, "failed");
    return {};
  });
  // Runs the same checks with and without an id list, as both ways of asking must choose the same
  // samples.
  for (const Ids& ids : {Ids(std::nullopt), Ids(std::vector<std::string>{"x", "y"})}) {
    const auto items = list(ids);
    // Stops the test on a wrong size, which keeps the indexing below within bounds.
    ASSERT_EQ(items.size(), 2u);
    const ServerHealthSummary& x = items[0].health;
    EXPECT_EQ(x.summary, "failed last");
    EXPECT_EQ(x.last_attempt_successful, false);
    EXPECT_EQ(x.last_success_at, "2024-03-02T11:00:00.000Z");
    EXPECT_EQ(x.cpu_percent, 20.0);
    // For y the failure and the success have different times, so this is the plain case without a
    // tie; 23.5 is the reading that was seeded.
    const ServerHealthSummary& y = items[1].health;
    EXPECT_EQ(y.summary, "failed");
    EXPECT_EQ(y.last_success_at, "2024-03-02T09:00:00.000Z");
    EXPECT_EQ(y.cpu_percent, 23.5);
  }

  // That older success is read as strictly as the newest attempt.
  run([](Connection& c) { return c.execute("UPDATE health_samples SET cpu_percent = 'high' WHERE id = 'y1'"); });
  // The bad value sits in y1, which is not the newest attempt of y. The call fails all the same,
  // because that success supplies the readings.
  for (const Ids& ids : {Ids(std::nullopt), Ids(std::vector<std::string>{"y"})}) {
    auto listed = db_->step([&](Connection& c) { return fetch_server_list(c, ids, 24); });
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, ErrorKind::database);
  }
}

// The one sample is a success from noon on 1 March, so a now of noon on 2 March puts its age at
// exactly the 24-hour window.
TEST_F(ServerListTest, StalenessBoundaryIsExclusive) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s", "a", "s", 1);
    testing::seed_sample(c, "h", "s", "2024-03-01T12:00:00.000Z", true);
    return {};
  });
  // An age of exactly 24 hours is still fresh and one millisecond more is stale, so the comparison
  // is strictly greater-than. With a window of 25 hours an age of 24.5 hours is fresh again.
  EXPECT_FALSE(health_of("s", "2024-03-02T12:00:00.000Z").stale);
  EXPECT_TRUE(health_of("s", "2024-03-02T12:00:00.001Z").stale);
  EXPECT_FALSE(list(std::nullopt, 25, "2024-03-02T12:30:00.000Z")[0].health.stale);

  // A success time that cannot be parsed counts as stale, even at a now that equals the original
  // sample time. The list itself is still returned.
  run([](Connection& c) { return c.execute("UPDATE health_samples SET sampled_at = 'yesterday'"); });
  EXPECT_TRUE(health_of("s", "2024-03-01T12:00:00.000Z").stale);
}

// SQLite keeps the text 'high' in a numeric column as text, so the wrong type comes to light when
// the row is read. It is reported as a database error rather than as a missing reading.
TEST_F(ServerListTest, UnreadableRowFailsTheWholeList) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s", "a", "s", 1);
    testing::seed_sample(c, "h", "s", "2024-03-01T12:00:00.000Z", true);
    must(c.execute("UPDATE health_samples SET cpu_percent = 'high'"));
    return {};
  });
  auto listed = db_->step([](Connection& c) { return fetch_server_list(c, std::nullopt, 24); });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ErrorKind::database);
}

// Compares the exact text, so a renamed, moved or dropped member fails here. Absent values must be
// written as null and not left out.
TEST_F(ServerListTest, EntryJsonHasEveryMemberInOrder) {
  run([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme", "#123456");
    testing::seed_server(c, "s", "a", "web-1", 7);
    // Sets the columns that the seeding call above is given no values for, so that the flag, the
    // tags and the sites appear with content in the JSON.
    must(c.execute(R"(UPDATE servers SET tags_json = '["prod"]', is_ready = 1,
                      sites_json = '[{"name":"a.test","status":"installed","aliases":["www.a.test"]}]')"));
    testing::seed_sample(c, "h", "s", "2024-03-02T11:00:00.000Z", true, "All good");
    return {};
  });
  JsonWriter w;
  // No SSH settings are seeded, hence "ssh":null in the expected text. The summary is still that
  // of the sample, since "SSH not configured" is for a server without samples.
  write_server_list_item(w, list()[0]);
  EXPECT_EQ(w.text(),
            R"({"id":"s","accountId":"a","dizozServerId":7,"organizationSlug":null,"organizationName":null,)"
            R"("name":"web-1","ipAddress":"203.0.113.10","privateIpAddress":null,"provider":null,"region":null,)"
            R"("size":null,"serverType":null,"ubuntuVersion":null,"phpVersion":null,"databaseType":null,)"
            R"("sshPort":22,"isReady":true,"revoked":null,"dizozConnectionStatus":null,"dizozCreatedAt":null,)"
            R"("tags":["prod"],"sites":[{"name":"a.test","status":"installed","aliases":["www.a.test"]}],)"
            R"("dizozState":"active","missingSince":null,"firstSyncedAt":"2024-01-01T00:00:00.000Z",)"
            R"("lastSyncedAt":"2024-01-01T00:00:00.000Z","accountName":"Acme","accountColor":"#123456","ssh":null,)"
            R"("health":{"status":"healthy","stale":false,"neverChecked":false,)"
            R"("lastCheckedAt":"2024-03-02T11:00:00.000Z","lastSuccessAt":"2024-03-02T11:00:00.000Z",)"
            R"("lastAttemptSuccessful":true,"lastErrorKind":null,"lastError":null,"cpuPercent":23.5,)"
            R"("memPercent":48.0,"rootPercent":41.0,"uptimeSeconds":1234567,"load1":0.42,"cpuCount":2,)"
            R"("summary":"All good"}})");
}

// A fleet of every combination the overview tells apart: state words (also ones the program
// does not know), revoked flags, SSH settings, and sample histories with odd status words, ties
// at one time, stale, fresh and unreadable success times.
void seed_varied_fleet(Connection& c) {
  // The grid has 5 states, 4 revoked flags and 11 histories, which makes 220 servers with the ids
  // s0 to s219. The two servers added at the end bring the fleet to 222, a number other tests
  // count on.
  testing::seed_account(c, "a", "Acme");
  const std::vector<std::string> states = {"active", "missing", "archived", "Archived", "retired"};
  const std::vector<std::optional<std::int64_t>> revoked = {std::nullopt, 0, 1, 2};
  // Each history: (hours before the fleet's now, successful, stored status word), oldest first.
  using Attempt = std::tuple<double, bool, std::string>;
  // Hours are ages at noon on 2 March. The success at 24 hours lies exactly on the default
  // boundary and turns stale one millisecond later. The two histories with equal hours depend on
  // insertion order, so the order within a history matters.
  const std::vector<std::vector<Attempt>> histories = {
      {},
      {{3, false, "unreachable"}},
      {{30, true, "healthy"}, {2, false, "unknown"}},
      {{2, false, "unreachable"}, {1, true, "warning"}},
      {{30, true, "critical"}},
      {{24, true, "healthy"}},
      {{1, true, "critical"}, {1, true, "healthy"}},
      {{1, true, "healthy"}, {1, false, "unreachable"}},
      {{40, true, "warning"}, {5, false, "unreachable"}},
      {{2, true, "bogus"}},
      {{2, true, "Healthy"}},
  };
  const UtcTime now = at("2024-03-02T12:00:00.000Z");
  int n = 0;
  for (const std::string& state : states) {
    for (const auto& flag : revoked) {
      for (std::size_t h = 0; h < histories.size(); ++h, ++n) {
        const std::string id = "s" + std::to_string(n);
        testing::seed_server(c, id, "a", id, n, state);
        must(c.execute("UPDATE servers SET revoked = ?1 WHERE id = ?2", flag, id));
        // A third of the servers get no SSH settings, the others "manual" or "alias" by turns. As
        // 11 is not a multiple of 3, a given history meets all three cases across the grid.
        if (n % 3 != 0) testing::seed_ssh_config(c, id, n % 3 == 1 ? "manual" : "alias");
        int k = 0;
        for (const auto& [hours, successful, status] : histories[h]) {
          const std::string sample = id + "-" + std::to_string(k++);
          // Hours are turned into whole milliseconds before subtracting: 24 becomes 86,400,000,
          // which gives 2024-03-01T12:00:00.000Z.
          const auto when = now - std::chrono::milliseconds(static_cast<std::int64_t>(hours * 3'600'000));
          testing::seed_sample(c, sample, id, format_rfc3339_utc(when, true), successful);
          // Overwrites the status that seeding stored, which allows words such as "bogus" and
          // "Healthy" that are not among the known ones.
          must(c.execute("UPDATE health_samples SET status = ?1 WHERE id = ?2", status, sample));
        }
      }
    }
  }
  // A success whose time cannot be read, and a server of an account that is gone.
  testing::seed_server(c, "unreadable", "a", "unreadable", 1000);
  testing::seed_sample(c, "unreadable-1", "unreadable", "yesterday", true);
  must(c.execute_batch("PRAGMA foreign_keys = OFF"));
  testing::seed_server(c, "orphan", "deleted-account", "orphan", 1001);
  must(c.execute_batch("PRAGMA foreign_keys = ON"));
}

// The facts of each list entry, taken from the entry as the list builds it.
std::map<std::string, ServerCountFacts> facts_of(const std::vector<ServerListItem>& items) {
  // The map is keyed by server id, so the comparison does not depend on the order in which the two
  // queries return their rows.
  std::map<std::string, ServerCountFacts> facts;
  for (const ServerListItem& item : items) {
    facts[item.server.id] = ServerCountFacts{.id = item.server.id,
                                             .dizoz_state = item.server.dizoz_state,
                                             .revoked = item.server.revoked,
                                             .has_ssh = item.ssh.has_value(),
                                             .status = item.health.status,
                                             .stale = item.health.stale,
                                             .never_checked = item.health.never_checked};
  }
  return facts;
}

// The count facts come from a query of their own, so each rule of the list (newest sample,
// staleness, unknown words) has to give the same answer in both places.
TEST_F(ServerListTest, CountFactsAreWhatTheListEntriesShow) {
  run([](Connection& c) -> Result<void> {
    seed_varied_fleet(c);
    return {};
  });
  // Around the staleness boundary and with another window, so that stale flips for some.
  for (const auto& [hours, now] : std::vector<std::pair<std::uint32_t, std::string>>{
           {24, "2024-03-02T12:00:00.000Z"}, {24, "2024-03-02T12:00:00.001Z"}, {1, "2024-03-02T12:30:00.000Z"}}) {
    // In the second case the 24-hour-old success turns stale. In the third the window is 1 hour
    // and now is 12:30, so a success from 11:00 is 1.5 hours old and stale too.
    const auto expected = facts_of(list(std::nullopt, hours, now));
    const auto facts = run([&](Connection& c) { return fetch_server_count_facts(c, hours, at(now)); });
    std::map<std::string, ServerCountFacts> by_id;
    for (const ServerCountFacts& f : facts) by_id[f.id] = f;
    // The map would silently merge two facts with the same id; comparing the sizes first exposes a
    // server returned twice.
    ASSERT_EQ(facts.size(), by_id.size()) << "one entry per server";
    ASSERT_EQ(by_id.size(), expected.size());
    for (const auto& [id, want] : expected) {
      // If an id is absent, operator[] inserts default facts, whose id is empty, and the mismatch
      // is reported under the wanted id.
      EXPECT_EQ(by_id[id], want) << id << " at " << now << " with " << hours << " h";
    }
  }
  const auto facts = run([](Connection& c) { return fetch_server_count_facts(c, 24, at("2024-03-02T12:00:00.000Z")); });
  const auto unreadable = std::ranges::find(facts, std::string("unreadable"), &ServerCountFacts::id);
  ASSERT_NE(unreadable, facts.end());
  EXPECT_TRUE(unreadable->stale);
  // Only the history of a failure followed by a "warning" success ends in a warning, and it occurs
  // once per state and flag: 5 times 4 is 20. The other "warning" success is followed by a
  // failure.
  EXPECT_EQ(std::ranges::count_if(facts, [](const auto& f) { return f.status == HealthStatus::warning; }), 20)
      << "the fleet has warnings where a success follows a failure";
}

// The runs' arrays joined into one, as a reply of several parts reads on the page.
std::string joined_json(const std::vector<ServerListRun>& runs) {
  std::string joined;
  for (const ServerListRun& run : runs) {
    const std::string part = run.json();
    // A part of two characters is "[]" and adds nothing; joining it would leave a stray comma. For
    // other parts the brackets are cut off, so "[a]" and "[b]" become "[a" plus ",b", and the
    // return adds the closing bracket.
    if (part.size() <= 2) continue;
    joined += joined.empty() ? '[' : ',';
    joined.append(part, 1, part.size() - 2);
  }
  return joined.empty() ? "[]" : joined + "]";
}

// Splitting the list must not change its content or order, whatever the run size.
TEST_F(ServerListTest, RunsMakeUpTheWholeListInOrder) {
  const std::string now = "2024-03-02T12:00:00.000Z";
  auto runs_of = [&](std::size_t run_size) {
    std::vector<ServerListRun> runs;
    std::vector<bool> lasts;
    run([&](Connection& c) {
      return fetch_server_list_in_runs(
          c, 24, run_size,
          [&](ServerListRun entries, bool last) -> Result<void> {
            // The runs are kept beyond the callback and the step, and size() and json() are called
            // on them later, so a run must not depend on the connection.
            runs.push_back(std::move(entries));
            lasts.push_back(last);
            return {};
          },
          at(now));
    });
    return std::pair(runs, lasts);
  };

  // The callback is called once even when there are no servers, so a receiver that waits for the
  // last flag gets it.
  const auto [empty_runs, empty_lasts] = runs_of(50);
  ASSERT_EQ(empty_runs.size(), 1u) << "an empty list is one empty run";
  EXPECT_EQ(empty_runs[0].size(), 0u);
  EXPECT_EQ(empty_runs[0].json(), "[]");
  EXPECT_EQ(empty_lasts, std::vector<bool>{true});

  run([](Connection& c) -> Result<void> {
    seed_varied_fleet(c);
    return {};
  });
  const auto whole = list(std::nullopt, 24, now);
  ASSERT_EQ(whole.size(), 222u);
  const std::string whole_json = server_list_to_json(whole);
  // With 222 servers, a size of 7 gives 32 runs with 5 in the last, and 100 gives 3 with 22 in the
  // last. A size of 222 divides evenly and must not be followed by an empty run; 500 exceeds the
  // list.
  for (const std::size_t run_size :
       {std::size_t{1}, std::size_t{7}, std::size_t{100}, std::size_t{222}, std::size_t{500}}) {
    const auto [runs, lasts] = runs_of(run_size);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::size_t expected_size = std::min(run_size, whole.size() - i * run_size);
      EXPECT_EQ(runs[i].size(), expected_size) << "run " << i << " of size " << run_size;
      EXPECT_EQ(lasts[i], i + 1 == runs.size()) << "run " << i << " of size " << run_size;
    }
    // The count is the division rounded up. It also catches a surplus empty run, whose size the
    // loop above would accept.
    EXPECT_EQ(runs.size(), (whole.size() + run_size - 1) / run_size);
    EXPECT_TRUE(joined_json(runs) == whole_json) << "runs of " << run_size << " differ from the whole list";
  }

  // A run that cannot be passed on ends the list with its error.
  std::size_t calls = 0;
  // At 100 per run the fleet would take three calls. The error from the first must stop the rest
  // and come back unchanged to the caller.
  auto stopped = db_->step([&](Connection& c) {
    return fetch_server_list_in_runs(c, 24, 100, [&](ServerListRun, bool) -> Result<void> {
      ++calls;
      return fail(AppError{ErrorKind::cancelled, "stop"});
    });
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "stop");
  EXPECT_EQ(calls, 1u);
}

// A whole list of more servers than one statement reads the samples of: one run in list order,
// each entry with its own health across the seams between the reads.
TEST_F(ServerListTest, AWholeListOfALargeFleetIsOneRunInListOrder) {
  run([](Connection& c) -> Result<void> {
    // One transaction holds the thousands of inserts; otherwise SQLite would commit after each
    // statement.
    CVN_TRY(c.execute_batch("BEGIN"));
    testing::seed_account(c, "b", "Beta");
    testing::seed_account(c, "a", "Acme");
    for (int n = 0; n < 4100; ++n) {
      const std::string id = "s" + std::to_string(n);
      // Stored order is not list order: accounts alternate and names run backwards.
      testing::seed_server(c, id, n % 2 ? "a" : "b", "web-" + std::to_string(5000 - n), n);
      // Samples go to n = 0, 7, 14 up to 4095, which is 586 servers, and they alternate between
      // success and failure. Neighbours in the list thus differ in health, and a sample attached
      // to the wrong entry would show in the JSON.
      if (n % 7 == 0) testing::seed_sample(c, id + "-1", id, "2024-03-02T11:00:00.000Z", n % 14 == 0);
    }
    return c.execute_batch("COMMIT");
  });
  const auto whole = list();
  ASSERT_EQ(whole.size(), 4100u);
  EXPECT_EQ(std::ranges::count_if(whole, [](const ServerListItem& item) { return !item.health.never_checked; }), 586);
  std::vector<ServerListRun> runs;
  std::size_t lasts = 0;
  run([&](Connection& c) {
    // The run size is far above 4100, so the split into runs cannot hide a split made while
    // reading.
    return fetch_server_list_in_runs(
        c, 24, 1'000'000,
        [&](ServerListRun entries, bool last) -> Result<void> {
          runs.push_back(std::move(entries));
          lasts += last ? 1 : 0;
          return {};
        },
        at("2024-03-02T12:00:00.000Z"));
  });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size(), 4100u);
  EXPECT_EQ(lasts, 1u);
  EXPECT_TRUE(runs[0].json() == server_list_to_json(whole)) << "the run differs from the whole list";
}

// Texts longer than the blocks the list keeps its texts in, between short ones, whole and in
// runs: a long name sorts and shows like any other.
TEST_F(ServerListTest, TextsOfAnyLengthListAsTheWholeListShowsThem) {
  run([](Connection& c) -> Result<void> {
    // The account name is 3 MiB long and is carried by four of the six servers, as n % 3 leaves
    // only n = 0 and n = 3 to account b.
    testing::seed_account(c, "a", std::string(3 << 20, 'A'));
    testing::seed_account(c, "b", "Beta");
    for (int n = 0; n < 6; ++n) {
      // Odd n give names of just over 1 MiB made of one letter (y, w, u), even n short ones such
      // as "web-2", so long and short texts alternate.
      const std::string name =
          n % 2 ? std::string((1 << 20) + n, static_cast<char>('z' - n)) : "web-" + std::to_string(n);
      testing::seed_server(c, "s" + std::to_string(n), n % 3 ? "a" : "b", name, n);
    }
    return {};
  });
  const std::string whole = server_list_to_json(list());
  // The six entries come as six runs, as 4 and 2, and as one run, which places the long texts
  // differently within the runs.
  for (const std::size_t run_size : {std::size_t{1}, std::size_t{4}, std::size_t{6}}) {
    std::vector<ServerListRun> runs;
    run([&](Connection& c) {
      return fetch_server_list_in_runs(
          c, 24, run_size,
          [&](ServerListRun entries, bool) -> Result<void> {
            runs.push_back(std::move(entries));
            return {};
          },
          at("2024-03-02T12:00:00.000Z"));
    });
    EXPECT_TRUE(joined_json(runs) == whole) << "runs of " << run_size << " differ from the whole list";
  }
}

// fetch_servers_for_run keeps the order and repeats of the ids and skips those it cannot find,
// unlike the id list of fetch_server_list, which fails on one.
TEST_F(ServerListTest, ServersForARunFollowTheIdsWithTheListsServerAccountAndSsh) {
  run([](Connection& c) -> Result<void> {
    seed_varied_fleet(c);
    testing::seed_account(c, "b", "Beta", "#112233");
    testing::seed_server(c, "b1", "b", "b1", 1000);
    testing::seed_ssh_config(c, "b1");
    return {};
  });
  std::map<std::string, ServerListItem> listed;
  for (ServerListItem& item : list()) {
    // The fetched servers carry no health, so it is reset here to let whole entries be compared.
    item.health = {};
    // std::move is just a cast, so the id is still intact when it is used as the key; the content
    // moves in the assignment afterwards.
    listed[item.server.id] = std::move(item);
  }

  // In the third case "nope" and the empty id drop out, "s5" appears twice as asked, and the
  // orphan is kept although its account is gone.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, {}},
      {{"nope"}, {}},
      {{"s5", "nope", "b1", "s1", "orphan", "s5", ""}, {"s5", "b1", "s1", "orphan", "s5"}},
      {{"s219", "s0", "s110", "unreadable"}, {"s219", "s0", "s110", "unreadable"}},
  };
  for (const auto& [ids, expected_ids] : cases) {
    const auto got = run([&](Connection& c) { return fetch_servers_for_run(c, ids); });
    std::vector<ServerListItem> expected;
    for (const std::string& id : expected_ids) expected.push_back(listed.at(id));
    EXPECT_TRUE(got == expected) << "for " << ids.size() << " ids starting " << (ids.empty() ? "" : ids[0]);
  }
  const auto some =
      run([](Connection& c) { return fetch_servers_for_run(c, std::vector<std::string>{"b1", "orphan"}); });
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].account_color, "#112233") << "the entries are labelled as the list labels them";
  EXPECT_TRUE(some[0].ssh.has_value());
  EXPECT_EQ(some[1].account_name, "Unknown");
}

TEST_F(ServerListTest, LastSampledAtIsTheNewestOfAllSamples) {
  const auto both = [&] {
    // Returns the result of the function under test beside a plain MAX over the table, read in the
    // same step.
    return run([](Connection& c) -> Result<std::pair<std::optional<std::string>, std::optional<std::string>>> {
      auto walked = CVN_TRY(fetch_last_sampled_at(c));
      // MAX over an empty table still gives one row holding null, so the result is an optional
      // within an optional; value_or folds both kinds of absence into one.
      auto scanned = CVN_TRY(
          c.query_optional("SELECT MAX(sampled_at) FROM health_samples", [](Row& row) { return row.opt_text(0); }));
      return std::pair{std::move(walked), scanned.value_or(std::nullopt)};
    });
  };
  EXPECT_EQ(both(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
  run([](Connection& c) -> Result<void> {
    seed_varied_fleet(c);
    return {};
  });
  const auto [fleet_walked, fleet_scanned] = both();
  EXPECT_EQ(fleet_walked, fleet_scanned);
  // The comparison is by text, and 'y' is greater than the digit '2' that the other times start
  // with.
  EXPECT_EQ(fleet_walked, "yesterday") << "stored text, compared as text";
  // The newest sample belongs to a server that is gone: it still counts.
  run([](Connection& c) -> Result<void> {
    // Gives the unreadable sample a real time, since "yesterday" would otherwise remain the
    // maximum and hide the new samples.
    must(c.execute("UPDATE health_samples SET sampled_at = '2024-03-02T11:59:00.000Z' WHERE id = 'unreadable-1'"));
    // With enforcement off, deleting the server leaves its samples in place. The older of the two
    // is inserted last, so taking the latest insert would give the wrong answer.
    must(c.execute_batch("PRAGMA foreign_keys = OFF"));
    testing::seed_server(c, "gone", "a", "gone", 2000);
    testing::seed_sample(c, "gone-1", "gone", "2024-03-03T00:00:00.000Z", false);
    testing::seed_sample(c, "gone-2", "gone", "2024-03-02T00:00:00.000Z", true);
    must(c.execute("DELETE FROM servers WHERE id = 'gone'"));
    must(c.execute_batch("PRAGMA foreign_keys = ON"));
    return {};
  });
  const auto [walked, scanned] = both();
  EXPECT_EQ(walked, "2024-03-03T00:00:00.000Z");
  EXPECT_EQ(walked, scanned);
}

// An offset is subtracted to get UTC: 01:30 at +02:00 is 23:30 on the day before, here the leap
// day, and midnight at -01:00 is 01:00. A lower-case t is accepted and .5 means 500 milliseconds.
TEST(Rfc3339, ParsesOffsetsAndFractionsStrictly) {
  EXPECT_EQ(format_rfc3339_utc(at("2024-02-29T23:59:59.999Z"), true), "2024-02-29T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_utc(at("2024-03-01T01:30:00+02:00"), true), "2024-02-29T23:30:00.000Z");
  EXPECT_EQ(format_rfc3339_utc(at("2024-03-01t00:00:00.5-01:00"), true), "2024-03-01T01:00:00.500Z");
  // Rejected are a day that does not exist, a missing offset, a missing time, hour 24, a point
  // without digits, a trailing space and the empty text.
  for (const char* bad : {"2024-02-30T00:00:00Z", "2024-03-01T00:00:00", "2024-03-01", "yesterday",
                          "2024-03-01T24:00:00Z", "2024-03-01T00:00:00.Z", "2024-03-01T00:00:00Z ", ""}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace corvane
