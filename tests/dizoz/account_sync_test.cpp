/*
 * Runs run_dizoz_sync against a fake Dizoz server, a database in a temporary directory and an
 * in-memory secret store, then checks the result, the stored rows and the requests sent. SetUp
 * gives every test the same two organizations, one account and its token. A test changes what the
 * fake answers, by replacing the world or by scripting one path, calls sync(), and reads the
 * outcome back from the database and the request log. Resetting the fake between syncs empties
 * that log but keeps the world, so a scripted answer stands out against otherwise normal ones.
 */
#include "dizoz/account_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dizoz/client.h"
#include "persistence/repositories/servers.h"
#include "security/secrets.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::eventually;
using testing::FakeDizoz;
using testing::must;
using testing::open_test_database;
using testing::seed_account;
using testing::TempDir;

// The world lists this token under users and SetUp stores the same text as the account's secret.
// The two must match, or the fake answers the sync with 401.
constexpr std::string_view kToken = "tok-3f9a61c0d2b84e57";

Json org(const std::string& slug, const std::string& name) {
  return {{"id", slug}, {"attributes", {{"slug", slug}, {"name", name}}}};
}

// The id is a number in text form, as the document carries it, and the name follows from it, so
// server(5, ...) is always "srv-5" and a test changes a server only through its IP or tags. Tag
// order is kept, because the sync stores and compares tags in the order given.
Json server(int id, const std::string& ip, const std::vector<std::string>& tags = {}) {
  Json tag_data = Json::array();
  for (const auto& tag : tags) tag_data.push_back({{"type", "tags"}, {"id", tag}});
  return {{"id", std::to_string(id)},
          {"attributes", {{"name", "srv-" + std::to_string(id)}, {"ip_address", ip}, {"ssh_port", 22}}},
          {"relationships", {{"tags", {{"data", tag_data}}}}}};
}

// The id joins name and status so that two sites may share a name and still be distinct items,
// such as "a-first" and "a-second". The server relationship alone decides which server a site is
// stored under.
Json site(int server_id, const std::string& name, const std::string& status) {
  return {{"id", name + "-" + status},
          {"attributes", {{"name", name}, {"status", status}, {"aliases", Json::array({"www." + name})}}},
          {"relationships", {{"server", {{"data", {{"type", "servers"}, {"id", std::to_string(server_id)}}}}}}}};
}

// The id is also the last part of the address, so ids must stay at or below 255. servers_from(101,
// 3) gives 101, 102 and 103, and the server with id n sits at index n - first.
Json servers_from(int first, int count) {
  Json list = Json::array();
  for (int id = first; id < first + count; ++id) {
    list.push_back(server(id, "198.51.100." + std::to_string(id), {"7", "x"}));
  }
  return list;
}

// The status is written last and so replaces one already present in extra.
Json answer(int status, Json extra = Json::object()) {
  extra["status"] = status;
  return extra;
}

// North: 60 servers over two pages and five sites (one for a server it does not list); south: 3.
Json north_and_south() {
  // North's site list has six entries. The one for server 999 has no server to go to, which leaves
  // the 5 that the sync counts. Server 20's sites are given out of name order so that the stored
  // order shows the sorting.
  return {{"users", {{std::string(kToken), {{"id", 7}}}}},
          {"orgs", Json::array({org("north", "North"), org("south", "South")})},
          {"servers", {{"north", servers_from(1, 60)}, {"south", servers_from(101, 3)}}},
          {"sites",
           {{"north", Json::array({site(20, "b", "installed"), site(20, "a", "first"), site(20, "a", "second"),
                                   site(3, "shop", "installed"), site(999, "orphan", "installed"),
                                   site(4, "blog", "installed")})},
            {"south", Json::array()}}}};
}

// googletest builds a new fixture object for each test, so the directory, database and secrets
// start afresh, while the static fake lives for the whole suite and carries its state from one
// test to the next.
class AccountSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeDizoz>(); }
  static void TearDownTestSuite() { fake_.reset(); }

  // The world is set again each time because an earlier test may have replaced it and reset() does
  // not bring the old one back.
  void SetUp() override {
    fake_->reset();
    fake_->set_world(north_and_south());
    // The 5 ms is the first retry wait. It keeps the test that runs through four 500 answers
    // short.
    client_ = DizozClient::create_with(fake_->client_options(std::chrono::milliseconds(5))).value();
    db_ = open_test_database(dir_.path());
    must(db_->step([](Connection& c) -> Result<void> {
      seed_account(c, "acct-1", "Northwind");
      return {};
    }));
    // The sync looks the token up under "acct:" followed by the account id, so this key has to
    // follow the id seeded above.
    must(secrets_->set("acct:acct-1", kToken));
  }

  // Returns the Result unopened so that a test can examine a failure; tests that expect success
  // wrap the call in must(). A default stop_token has no stop state and therefore never asks for a
  // stop.
  Result<AccountSyncResult> sync(std::stop_token stop = {}) {
    return run_dizoz_sync(*db_, *secrets_, *client_, "acct-1", std::move(stop));
  }

  std::map<std::int64_t, Server> servers() {
    auto rows = must(db_->step([](Connection& c) { return fetch_account_servers(c, "acct-1"); }));
    std::map<std::int64_t, Server> by_id;
    // emplace keeps the first of two equal keys, so a server stored twice would show up as a map
    // smaller than the row count a test expects.
    for (auto& s : rows) by_id.emplace(s.dizoz_server_id, std::move(s));
    return by_id;
  }

  // The columns of the first row as texts ("NULL" for NULL); empty without a row.
  std::vector<std::string> row(const std::string& sql) {
    // The texts are copied out while the statement is still alive, since it ends with this lambda.
    return must(db_->step([&](Connection& c) -> Result<std::vector<std::string>> {
      auto stmt = CVN_TRY(c.prepare(sql));
      std::vector<std::string> out;
      if (!CVN_TRY(stmt.step())) return out;
      Row r = stmt.row();
      for (int i = 0; i < stmt.column_count(); ++i) out.push_back(r.opt_text(i).value_or("NULL"));
      // Reading a column returns no error of its own, so a fault left behind by the loop is
      // collected here, before its texts are handed out as real values.
      if (auto fault = stmt.take_row_error()) return fail(std::move(*fault));
      return out;
    }));
  }

  // There is no WHERE clause: this relies on SetUp having seeded the only account. Tests use the
  // positions, 0 for the account's status, 1 for the last sync's status and 2 for its error.
  std::vector<std::string> account() {
    return row("SELECT status, last_sync_status, last_sync_error, last_sync_counts, last_sync_at FROM dizoz_accounts");
  }
  // Gives the newest run only. rowid settles the order when two runs carry the same start time.
  // The end time is reduced to open or closed so that tests can compare the whole row, and the
  // vector is empty while no run has been recorded.
  std::vector<std::string> runs() {
    return row(
        "SELECT status, CAST(added AS TEXT), CAST(updated AS TEXT), CAST(unchanged AS TEXT), "
        "CAST(marked_missing AS TEXT), CAST(restored AS TEXT), error, "
        "CASE WHEN finished_at IS NULL THEN 'open' ELSE 'closed' END "
        "FROM dizoz_sync_runs ORDER BY started_at DESC, rowid DESC LIMIT 1");
  }
  // Static, so lambdas without captures can poll it while a sync runs on another thread. Two pages
  // of one list appear as the same path twice.
  static std::vector<std::string> paths() {
    std::vector<std::string> all;
    for (const auto& request : fake_->requests()) all.push_back(request["path"]);
    return all;
  }
  void exec(const std::string& sql) {
    must(db_->step([&](Connection& c) { return c.execute_batch(sql); }));
  }

  static std::unique_ptr<FakeDizoz> fake_;
  std::shared_ptr<DizozClient> client_;
  // Declared before db_, so that destruction in reverse order lets go of the database before the
  // directory.
  TempDir dir_;
  std::shared_ptr<Database> db_;
  std::shared_ptr<SecretStore> secrets_ = InMemorySecretStore::create();
};

std::unique_ptr<FakeDizoz> AccountSyncTest::fake_;

TEST_F(AccountSyncTest, ImportsThenFollowsDizozChanges) {
  const auto first = must(sync());
  EXPECT_EQ(first.account_id, "acct-1");
  EXPECT_EQ(first.account_name, "Northwind");
  EXPECT_EQ(first.status, SyncOutcome::success);
  EXPECT_TRUE(first.errors.empty());
  // The values are, in order: organizations, added, updated, unchanged, marked missing, restored
  // and sites. Added is 60 from North plus 3 from South.
  EXPECT_EQ(first.counts, (SyncCounts{2, 63, 0, 0, 0, 0, 5}));
  // North's 60 servers need a second page and South's 3 do not. Within an organization the sites
  // are asked for after its servers.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/api/orgs", "/api/orgs/north/servers", "/api/orgs/north/servers",
                                      "/api/orgs/north/sites", "/api/orgs/south/servers", "/api/orgs/south/sites"}));
  auto acct = account();
  EXPECT_EQ(acct[0], "active");
  EXPECT_EQ(acct[1], "success");
  EXPECT_EQ(acct[2], "NULL");
  EXPECT_EQ(acct[3], sync_counts_to_json(first.counts));
  EXPECT_EQ(runs(), (std::vector<std::string>{"success", "63", "0", "0", "0", "0", "NULL", "closed"}));

  auto stored = servers();
  ASSERT_EQ(stored.size(), 63u);
  // Sorted by name as bytes, the two a's in Dizoz's order.
  std::vector<std::string> names;
  for (const auto& s : stored.at(20).sites) names.push_back(s.name + "/" + s.status.value_or("-"));
  EXPECT_EQ(names, (std::vector<std::string>{"a/first", "a/second", "b/installed"}));
  EXPECT_EQ(stored.at(3).sites.size(), 1u);
  EXPECT_TRUE(stored.at(5).sites.empty());
  EXPECT_EQ(stored.at(101).organization_slug, "south");

  const auto again = must(sync());
  EXPECT_EQ(again.counts, (SyncCounts{2, 0, 0, 63, 0, 0, 5}));
  // An unchanged server still has its sync time moved forward, while the time of the first import
  // stays. `stored` holds the rows as the first sync left them.
  EXPECT_NE(servers().at(1).last_synced_at, stored.at(1).last_synced_at);
  EXPECT_EQ(servers().at(1).first_synced_at, stored.at(1).first_synced_at);

  // An IP changes, two servers go.
  Json world = north_and_south();
  Json north = servers_from(1, 60);
  // Index 4 is server 5, because the list starts at id 1.
  north[4] = server(5, "192.0.2.5", {"7", "x"});
  // The higher index goes first; erasing index 5 first would shift server 7 down to index 5 and
  // make index 6 hit server 8.
  north.erase(6);  // 7
  north.erase(5);  // 6
  world["servers"]["north"] = north;
  fake_->set_world(world);
  // The 63 stored servers split into 1 updated, 60 unchanged and 2 marked missing. Sites stay at 5
  // because servers 6 and 7 had none.
  EXPECT_EQ(must(sync()).counts, (SyncCounts{2, 0, 1, 60, 2, 0, 5}));
  stored = servers();
  EXPECT_EQ(stored.at(5).ip_address, "192.0.2.5");
  EXPECT_EQ(stored.at(6).dizoz_state.word(), "missing");
  EXPECT_EQ(stored.at(7).dizoz_state.word(), "missing");

  // One comes back, an archived one gets a new IP, tags come reversed.
  exec("UPDATE servers SET dizoz_state = 'archived' WHERE dizoz_server_id = 9");
  north = servers_from(1, 60);
  // The same address as in the last sync, so server 5 counts as unchanged this time.
  north[4] = server(5, "192.0.2.5", {"7", "x"});
  north[8] = server(9, "192.0.2.9", {"7", "x"});
  north[9] = server(10, "198.51.100.10", {"x", "7"});
  north.erase(6);  // 7 stays away, already missing
  world["servers"]["north"] = north;
  fake_->set_world(world);
  // Servers 9 and 10 are updated and 6 is restored, which leaves 59 unchanged. Server 7 was marked
  // missing by the previous sync and is not counted again, so the numbers add up to 62 and not 63.
  EXPECT_EQ(must(sync()).counts, (SyncCounts{2, 0, 2, 59, 0, 1, 5}));
  stored = servers();
  EXPECT_EQ(stored.at(6).dizoz_state.word(), "active");
  EXPECT_EQ(stored.at(6).missing_since, std::nullopt);
  EXPECT_EQ(stored.at(7).dizoz_state.word(), "missing");
  // The sync refreshes the fields of an archived server but does not turn its state back to
  // active.
  EXPECT_EQ(stored.at(9).dizoz_state.word(), "archived");
  EXPECT_EQ(stored.at(9).ip_address, "192.0.2.9");
  EXPECT_EQ(stored.at(10).tags, (std::vector<std::string>{"x", "7"}));
}

TEST_F(AccountSyncTest, AFailedOrganizationListFailsTheSyncA401Or403BlamesTheToken) {
  // Import first, so that there are stored servers for the failing syncs to leave alone.
  must(sync());
  const auto before = servers();
  struct Case {
    int status;
    DizozError error;
    std::string account_status;
  };
  const std::vector<Case> cases = {
      {401, DizozError::unauthorized(), "auth_failed"},
      {403, DizozError::forbidden(), "auth_failed"},
      {404, DizozError::not_found("/api/orgs"), "error"},
  };
  for (const auto& c : cases) {
    // Empties the log, so that paths() below shows this sync only. The account keeps the status
    // the previous case gave it, and neither auth_failed nor error stops the next sync from
    // running.
    fake_->reset();
    fake_->script("/api/orgs", Json::array({answer(c.status)}));
    const auto result = must(sync());
    const std::string text = "Organizations: " + describe_dizoz_error(c.error);
    EXPECT_EQ(result.status, SyncOutcome::failed) << c.status;
    EXPECT_EQ(result.errors, std::vector<std::string>{text});
    // With no organization list the sync ends before any server is compared, so even the unchanged
    // count is 0.
    EXPECT_EQ(result.counts, SyncCounts{}) << c.status;
    EXPECT_EQ(servers(), before) << c.status;
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/orgs"}) << c.status;
    const auto acct = account();
    EXPECT_EQ(acct[0], c.account_status) << c.status;
    EXPECT_EQ(acct[1], "failed") << c.status;
    EXPECT_EQ(acct[2], text) << c.status;
    EXPECT_EQ(runs(), (std::vector<std::string>{"failed", "0", "0", "0", "0", "0", text, "closed"})) << c.status;
  }
}

TEST_F(AccountSyncTest, AFailedServerListKeepsItsServersOnlyA401BlamesTheToken) {
  must(sync());
  struct Case {
    int status;
    std::string account_status;
  };
  for (const Case& c : {Case{403, "active"}, Case{401, "auth_failed"}}) {
    fake_->reset();
    // Only North's list fails; the organizations and South's lists still come from the world.
    fake_->script("/api/orgs/north/servers", Json::array({answer(c.status)}));
    const auto result = must(sync());
    const DizozError error = c.status == 403 ? DizozError::forbidden() : DizozError::unauthorized();
    EXPECT_EQ(result.status, SyncOutcome::partial) << c.status;
    EXPECT_EQ(result.errors, std::vector<std::string>{"Servers in 'North': " + describe_dizoz_error(error)});
    // Only South's 3 servers are counted. North's 60 are neither unchanged nor missing, and its
    // five sites are left out too.
    EXPECT_EQ(result.counts, (SyncCounts{2, 0, 0, 3, 0, 0, 0})) << c.status;
    const auto stored = servers();
    EXPECT_EQ(stored.size(), 63u);
    for (const auto& [id, s] : stored) EXPECT_EQ(s.dizoz_state.word(), "active") << id;
    // A 401 marks the account even though the sync as a whole is partial. A 403 on one
    // organization's list leaves it active.
    EXPECT_EQ(account()[0], c.account_status) << c.status;
    // Once its server list has failed, an organization's sites are not asked for.
    EXPECT_EQ(std::ranges::count(paths(), "/api/orgs/north/sites"), 0) << c.status;
  }
}

// A list Dizoz did not really give (a notice in place of the page, an endless body) or gave with
// items that cannot be read says nothing about which servers are gone.
TEST_F(AccountSyncTest, AListThatCannotBeReadMarksNothingMissing) {
  must(sync());
  // Status 200 with valid JSON but no `data` field, so only the shape of the document tells that
  // this is no list.
  const Json maintenance = answer(200, {{"json", {{"message", "Down for maintenance"}}}});
  const std::string no_data = describe_dizoz_error(DizozError::unexpected("missing field `data`"));
  const std::string too_long =
      describe_dizoz_error(DizozError::unexpected("response body larger than the limit of 8 MiB"));
  // Servers 12 to 60 are absent and 11 is unreadable, so taking this list as complete would mark
  // 50 servers missing.
  Json ten_and_one_unreadable = servers_from(1, 10);
  ten_and_one_unreadable.push_back({{"id", "11"}, {"attributes", nullptr}});
  struct Case {
    std::string path;
    Json answer;
    std::string status;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"/api/orgs", maintenance, "failed", "Organizations: " + no_data},
      {"/api/orgs/north/servers", maintenance, "partial", "Servers in 'North': " + no_data},
      {"/api/orgs/north/servers", {{"endless", true}}, "partial", "Servers in 'North': " + too_long},
      {"/api/orgs/north/servers", answer(200, {{"json", {{"data", ten_and_one_unreadable}}}}), "partial",
       "Servers in 'North': 1 item could not be read, so none of this organization's servers was marked missing."},
      // South's item is the one that cannot be read: its servers are not gone for being absent.
      {"/api/orgs",
       answer(200,
              {{"json", {{"data", Json::array({org("north", "North"), {{"id", "south"}, {"attributes", nullptr}}})}}}}),
       "partial",
       "Organizations: 1 item could not be read, so no server was marked missing for its organization's absence."},
  };
  for (const Case& c : cases) {
    fake_->reset();
    fake_->script(c.path, Json::array({c.answer}));
    const auto result = must(sync());
    EXPECT_EQ(kSyncOutcomeWords.word(result.status), c.status) << c.entry;
    EXPECT_EQ(result.errors, std::vector<std::string>{c.entry});
    EXPECT_EQ(result.counts.marked_missing, 0) << c.entry;
    const auto stored = servers();
    EXPECT_EQ(stored.size(), 63u);
    for (const auto& [id, s] : stored) EXPECT_EQ(s.dizoz_state.word(), "active") << c.entry << " " << id;
    // A failed sync with no blame on the token gives "error", and a partial one leaves the account
    // active.
    EXPECT_EQ(account()[0], c.status == "failed" ? "error" : "active") << c.entry;
  }
  // The servers that could be read were still written, with their sites.
  EXPECT_EQ(std::ranges::count(paths(), "/api/orgs/north/sites"), 1);
  // The log here belongs to the last case alone, the one where North's organization item could be
  // read and South's could not.
  EXPECT_EQ(servers().at(3).sites.size(), 1u);

  // An empty `data` is a list with no items: every server of it is gone.
  fake_->reset();
  fake_->script("/api/orgs/north/servers", Json::array({answer(200, {{"json", {{"data", Json::array()}}}})}));
  const auto emptied = must(sync());
  EXPECT_EQ(emptied.status, SyncOutcome::success);
  EXPECT_EQ(emptied.counts.marked_missing, 60);
}

TEST_F(AccountSyncTest, FailedSitesKeepTheStoredOnes) {
  must(sync());
  const auto before = servers();
  // Four answers, because the client tries once and retries three times; with fewer, a later
  // attempt would get the real list from the world.
  fake_->script("/api/orgs/north/sites", Json::array({answer(500), answer(500), answer(500), answer(500)}));
  const auto result = must(sync());
  EXPECT_EQ(result.status, SyncOutcome::partial);
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"Sites in 'North': " + describe_dizoz_error(DizozError::unavailable(500))});
  // The 5 is the number of sites kept in the database, although none were read this time. The
  // servers themselves are still compared and count as unchanged.
  EXPECT_EQ(result.counts, (SyncCounts{2, 0, 0, 63, 0, 0, 5}));
  const auto after = servers();
  EXPECT_EQ(after.at(20).sites, before.at(20).sites);
  EXPECT_EQ(after.at(3).sites, before.at(3).sites);
  EXPECT_EQ(account()[0], "active");
}

TEST_F(AccountSyncTest, EntryMessagesAreRedactedAndCut) {
  std::string long_slug;
  while (long_slug.size() < 400) long_slug += std::string(19, 'q') + "-";
  // Twenty blocks of 20 characters already make exactly 400, so this only matters if the block
  // length changes.
  long_slug.resize(400);
  Json world = north_and_south();
  // The world has no servers entry for these slugs, so both server lists end in a 404 whose
  // message contains the slug. That puts an overlong text into one message and the token itself
  // into the other.
  world["orgs"] = Json::array({org(long_slug, "Long"), org(std::string(kToken), "Secret")});
  fake_->set_world(world);

  const auto result = must(sync());
  ASSERT_EQ(result.errors.size(), 2u);
  const std::string full = describe_dizoz_error(DizozError::not_found("/api/orgs/" + long_slug + "/servers"));
  // Guards the test itself: a message of 300 characters or fewer would not be cut.
  ASSERT_GT(full.size(), 300u);
  // The limit of 300 applies to the error text alone; the "Servers in 'Long': " prefix comes on
  // top of it.
  EXPECT_EQ(result.errors[0], "Servers in 'Long': " + full.substr(0, 300) + "\u2026");
  EXPECT_EQ(result.errors[1], "Servers in 'Secret': Dizoz returned 404 for /api/orgs/[REDACTED]/servers.");
  // The organization list was read, but with every server list failing the outcome is failed and
  // not partial.
  EXPECT_EQ(result.status, SyncOutcome::failed);
  EXPECT_EQ(account()[0], "error");
  EXPECT_EQ(account()[2], result.errors[0] + " \u00b7 " + result.errors[1]);
  EXPECT_EQ(result.counts.organizations, 2);
}

TEST_F(AccountSyncTest, ADatabaseFailureEndsTheRunWithItsReason) {
  // Server 102 is South's second, so 61 servers come before it in the listing. RAISE(ABORT) undoes
  // just its own statement in SQLite, so an empty table afterwards shows that the sync writes its
  // servers in one transaction.
  exec(
      "CREATE TRIGGER refuse_one BEFORE INSERT ON servers WHEN NEW.dizoz_server_id = 102 "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  const auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (AppError{ErrorKind::database, "Local database error: refused by test"}));
  EXPECT_TRUE(servers().empty());
  const std::vector<std::string> ended = {"failed", "0", "0", "0", "0", "0", "Local database error: refused by test",
                                          "closed"};
  EXPECT_EQ(runs(), ended);
  // The reason is recorded on the run only. The account's status and its last sync columns stay as
  // they were seeded.
  EXPECT_EQ(account(), (std::vector<std::string>{"active", "NULL", "NULL", "NULL", "NULL"}));

  // The run is already closed, so the repair must leave its status and reason alone.
  must(repair_interrupted_work(*db_));
  EXPECT_EQ(runs(), ended);
}

// A stored row the sync cannot read fails it with nothing of the servers written: a bad Dizoz id or
// sites text before any server is asked for, any other bad column once the servers are in.
TEST_F(AccountSyncTest, AnUnreadableStoredRowFailsTheSyncWithTheServersUntouched) {
  struct Case {
    std::string fault;
    bool servers_requested;
  };
  // An x'..' literal is a blob, which gives a column of the wrong type. CAST to TEXT keeps the
  // bytes, and as 0xFF and 0xC0 never occur in UTF-8 those cases give text that cannot be decoded.
  // 'seven' cannot be converted to a number, so SQLite stores it as text.
  const std::vector<Case> cases = {
      {"sites_json = x'5B5D'", false},
      {"sites_json = CAST(x'5BFF5D' AS TEXT)", false},
      {"dizoz_server_id = 'seven'", false},
      {"name = x'00'", true},
      {"ip_address = CAST(x'C0AF' AS TEXT)", true},
      {"tags_json = x'5B5D'", true},
  };
  must(sync());
  // hex() turns blobs and broken text into plain digits, so this query can be read even while a
  // row is damaged. The inner ORDER BY keeps the joined text in a steady order.
  const std::string table =
      "SELECT CAST(COUNT(*) AS TEXT), MIN(last_synced_at), MAX(last_synced_at), "
      "group_concat(hex(ip_address) || ':' || hex(sites_json)) FROM (SELECT * FROM servers ORDER BY id)";
  for (const auto& c : cases) {
    // The row id is fetched before the damage is done, because one case overwrites dizoz_server_id
    // and the row could no longer be found by 20.
    const std::string id = row("SELECT id FROM servers WHERE dizoz_server_id = 20").at(0);
    exec("UPDATE servers SET " + c.fault + " WHERE id = '" + id + "'");
    const auto before = row(table);
    fake_->reset();
    const auto result = sync();
    ASSERT_FALSE(result) << c.fault;
    EXPECT_EQ(result.error().kind, ErrorKind::database) << c.fault;
    EXPECT_EQ(row(table), before) << c.fault;
    EXPECT_EQ(runs().back(), "closed") << c.fault;
    EXPECT_EQ(std::ranges::count(paths(), "/api/orgs/north/servers") > 0, c.servers_requested) << c.fault;
    // Deleting the damaged row lets the next sync succeed and add server 20 again, so each case
    // starts from a complete table.
    exec("DELETE FROM servers WHERE id = '" + id + "'");
    must(sync());
  }
}

TEST_F(AccountSyncTest, AnAccountDisconnectedMeanwhileStaysDisconnected) {
  // The fake holds this answer back until release("disconnect"), which keeps the sync in flight
  // while the account changes.
  fake_->script(
      "/api/orgs",
      Json::array({answer(
          200, {{"hold", "disconnect"},
                {"json", {{"data", Json::array({org("south", "South")})}, {"meta", {{"next_cursor", nullptr}}}}}})}));
  Result<AccountSyncResult> result;
  std::jthread running([&] { result = sync(); });
  // Once the request is logged the sync is past its opening checks. Disconnecting any earlier
  // would have it refused instead.
  ASSERT_TRUE(eventually([] { return !paths().empty(); }));
  exec("UPDATE dizoz_accounts SET status = 'disconnected'");
  fake_->release("disconnect");
  // result is written on the other thread and may be read only after this join.
  running.join();

  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, SyncOutcome::success);
  const auto acct = account();
  // The sync records its own outcome on the account but must not turn the status back to active.
  EXPECT_EQ(acct[0], "disconnected");
  EXPECT_EQ(acct[1], "success");
  EXPECT_EQ(servers().size(), 3u);
}

TEST_F(AccountSyncTest, AStopByTheExitWritesNothingMore) {
  fake_->script("/api/orgs", Json::array({answer(200, {{"hold", "exit"}, {"json", {{"data", Json::array()}}}})}));
  std::stop_source exit;
  Result<AccountSyncResult> result;
  std::jthread running([&] { result = sync(exit.get_token()); });
  ASSERT_TRUE(eventually([] { return !paths().empty(); }));
  exit.request_stop();
  // The join comes before the release on purpose: the sync has to end although its answer is still
  // being held.
  running.join();
  fake_->release("exit");

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  // After the stop nothing is written, not even the end of the run, so its row stays running and
  // open.
  EXPECT_EQ(runs(), (std::vector<std::string>{"running", "0", "0", "0", "0", "0", "NULL", "open"}));
  EXPECT_EQ(account(), (std::vector<std::string>{"active", "NULL", "NULL", "NULL", "NULL"}));
}

TEST_F(AccountSyncTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string account_id;
    ErrorKind kind;
    std::string message;
  };
  // The cases share one database and run in this order. The last one moves the account out of
  // 'disconnected' first, since otherwise that status, and not the missing token, would be the
  // reason for the refusal.
  const std::vector<Case> cases = {
      {"unknown", [] {}, "nobody", ErrorKind::not_found, "Company account not found."},
      {"disconnected", [&] { exec("UPDATE dizoz_accounts SET status = 'disconnected'"); }, "acct-1",
       ErrorKind::validation, "This account is disconnected. Add a token to sync it again."},
      {"no token",
       [&] {
         exec("UPDATE dizoz_accounts SET status = 'error'");
         must(secrets_->remove("acct:acct-1"));
       },
       "acct-1", ErrorKind::secret_store,
       "No token is stored for this account in the credential store. Replace the token to sync."},
  };
  for (const auto& c : cases) {
    c.prepare();
    const auto result = run_dizoz_sync(*db_, *secrets_, *client_, c.account_id);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
    // The refusal comes before a run row is created, so there is no run to close or repair.
    EXPECT_TRUE(runs().empty()) << c.what;
    EXPECT_EQ(account()[1], "NULL") << c.what;
  }
  EXPECT_TRUE(paths().empty());
}

}  // namespace
}  // namespace corvane
