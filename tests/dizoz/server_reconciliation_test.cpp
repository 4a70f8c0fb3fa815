/*
 * Runs reconcile_servers against a database in a temporary directory and checks both the returned
 * counts and the rows left behind. The fixture seeds two accounts, and its tests import a list of
 * servers, alter the list or the stored rows, import again and read the result back through
 * stored(). Those tests run with and without rows read ahead, and both ways must give the same
 * results. Separate tests cover the comparison of lists, when rows read ahead may be used, and the
 * copied rows themselves.
 */
#include "dizoz/server_reconciliation.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "persistence/repositories/servers.h"
#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;
using testing::open_test_database;
using testing::seed_account;
using testing::seed_server;
using testing::TempDir;

// Two fixed sync times a day apart, so that a time found in a row tells which import wrote it.
constexpr const char* kFirst = "2025-03-01T10:00:00.000Z";
constexpr const char* kSecond = "2025-03-02T10:00:00.000Z";

DizozServer dizoz_server(std::int64_t id, const std::string& slug, const std::string& name) {
  DizozServer s;
  s.dizoz_server_id = id;
  s.organization_slug = slug;
  s.organization_name = slug + " org";
  s.name = name;
  s.ip_address = "198.51.100." + std::to_string(id);
  s.private_ip_address = "10.0.0." + std::to_string(id);
  s.provider = "ocean";
  s.region = "ams3";
  s.size = "s-1vcpu";
  s.server_type = "app";
  s.ubuntu_version = "22.04";
  s.php_version = "php83";
  s.database_type = "mysql8";
  s.ssh_port = 22;
  s.is_ready = true;
  s.revoked = false;
  s.connection_status = "connected";
  s.created_at = "2024-06-01T00:00:00.000000Z";
  s.tags = {"7", "x"};
  s.sites = {SiteSummary{"shop.example", "installed", {"www.shop.example"}}};
  return s;
}

// Every case runs twice: with the stored rows read inside the transaction, and read ahead of it.
class Reconciliation : public ::testing::TestWithParam<bool> {
 protected:
  // The imports made through reconcile() belong to acct-1. The second account is there so that a
  // test can place rows that an import must leave alone.
  void SetUp() override {
    db_ = open_test_database(dir_.path());
    must(db_->step([](Connection& c) -> Result<void> {
      seed_account(c, "acct-1", "North");
      seed_account(c, "acct-2", "Other");
      return {};
    }));
  }

  // Every organization of `servers` listed and read in full unless told otherwise.
  Result<SyncCounts> reconcile(const std::vector<DizozServer>& servers, const std::string& at,
                               std::optional<SlugSet> complete = std::nullopt,
                               std::optional<SlugSet> listed = std::nullopt, bool list_read = true) {
    // By default an organization counts as listed and complete if at least one given server
    // belongs to it. An empty list of servers therefore gives two empty sets, so a test that needs
    // other knowledge has to pass its own.
    SlugSet slugs;
    for (const auto& s : servers) slugs.insert(s.organization_slug);
    ReconcileInput input{.account_id = "acct-1",
                         .servers = servers,
                         .reconciled_at = at,
                         .complete_slugs = complete.value_or(slugs),
                         .listed_slugs = listed.value_or(slugs),
                         .organization_list_read = list_read};
    if (!GetParam()) return reconcile_servers(*db_, input);
    // Nothing is written between this read and the import, which is the condition for the rows
    // read ahead to be used at all. An error here is returned as the result of the import.
    const StoredServersAhead ahead = CVN_TRY(read_stored_servers_ahead(*db_, "acct-1"));
    return reconcile_servers(*db_, input, &ahead);
  }

  // Keyed by the Dizoz id so that a test can look up one server, or compare the whole account
  // before and after with a single ==.
  std::map<std::int64_t, Server> stored(const std::string& account = "acct-1") {
    auto servers = must(db_->step([&](Connection& c) { return fetch_account_servers(c, account); }));
    std::map<std::int64_t, Server> by_id;
    for (auto& s : servers) by_id.emplace(s.dizoz_server_id, std::move(s));
    return by_id;
  }

  void exec(const std::string& sql) {
    must(db_->step([&](Connection& c) { return c.execute_batch(sql); }));
  }

  // Members are destroyed in reverse order, so the fixture lets go of the database before the
  // directory goes away. Swapping the two declarations would reverse that.
  TempDir dir_;
  std::shared_ptr<Database> db_;
};

// The first member of SyncCounts stays 0 in the expected value. Since the tests compare whole
// objects, the import must leave it at 0 too.
SyncCounts counts(std::int64_t added, std::int64_t updated, std::int64_t unchanged, std::int64_t missing,
                  std::int64_t restored, std::int64_t sites) {
  return SyncCounts{0, added, updated, unchanged, missing, restored, sites};
}

TEST(ListEquality, PairwiseInOrder) {
  // The same entries in another order are a different list, so the order of tags counts as data.
  const std::vector<std::string> a{"7", "x"};
  const std::vector<std::string> reversed{"x", "7"};
  EXPECT_TRUE(string_lists_equal(a, a));
  EXPECT_FALSE(string_lists_equal(a, reversed));
  EXPECT_TRUE(string_lists_equal({}, {}));

  const SiteSummary site{"a", "installed", {"w"}};
  struct Case {
    SiteSummary other;
    bool equal;
  };
  // Apart from the first, each case differs from `site` in a single field. A status that is absent
  // or empty does not equal "installed", and aliases are compared with upper and lower case kept
  // apart.
  const std::vector<Case> cases = {
      {{"a", "installed", {"w"}}, true},  {{"b", "installed", {"w"}}, false}, {{"a", std::nullopt, {"w"}}, false},
      {{"a", "", {"w"}}, false},          {{"a", "installed", {}}, false},    {{"a", "installed", {"w", "v"}}, false},
      {{"a", "installed", {"W"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_summaries_equal(std::vector{site}, std::vector{c.other}), c.equal) << c.other.name;
  }
  // Two absent statuses are equal to each other, so a site without a status does not look changed
  // at each import.
  const SiteSummary no_status{"a", std::nullopt, {}};
  EXPECT_TRUE(site_summaries_equal(std::vector{no_status}, std::vector{no_status}));
}

TEST_P(Reconciliation, FirstImportInsertsEveryColumnAndCountsSites) {
  // The second server lacks most optional values and has no lists, so that empty columns are
  // checked next to filled ones.
  auto bare = dizoz_server(2, "north", "bare");
  bare.ip_address = bare.private_ip_address = bare.provider = bare.connection_status = bare.created_at = std::nullopt;
  bare.ssh_port = std::nullopt;
  bare.is_ready = bare.revoked = std::nullopt;
  bare.tags.clear();
  bare.sites.clear();
  const std::vector servers{dizoz_server(1, "north", "web"), bare};

  // Two servers are added but one site is counted, because `bare` has none.
  EXPECT_EQ(must(reconcile(servers, kFirst)), counts(2, 0, 0, 0, 0, 1));

  auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  const Server& web = rows.at(1);
  // The imported data has no such id, so the import makes one, as long as a UUID written with
  // hyphens.
  EXPECT_EQ(web.id.size(), 36u);
  EXPECT_EQ(web.account_id, "acct-1");
  EXPECT_EQ(web.organization_slug, "north");
  EXPECT_EQ(web.organization_name, "north org");
  EXPECT_EQ(web.ip_address, "198.51.100.1");
  EXPECT_EQ(web.database_type, "mysql8");
  EXPECT_EQ(web.ssh_port, 22);
  EXPECT_EQ(web.is_ready, true);
  EXPECT_EQ(web.revoked, false);
  EXPECT_EQ(web.dizoz_connection_status, "connected");
  EXPECT_EQ(web.dizoz_created_at, "2024-06-01T00:00:00.000000Z");
  EXPECT_EQ(web.tags, (std::vector<std::string>{"7", "x"}));
  EXPECT_EQ(web.sites, servers[0].sites);
  EXPECT_EQ(web.dizoz_state.word(), "active");
  EXPECT_EQ(web.missing_since, std::nullopt);
  EXPECT_EQ(web.first_synced_at, kFirst);
  EXPECT_EQ(web.last_synced_at, kFirst);

  const Server& b = rows.at(2);
  EXPECT_EQ(b.ip_address, std::nullopt);
  EXPECT_EQ(b.ssh_port, std::nullopt);
  EXPECT_EQ(b.is_ready, std::nullopt);
  EXPECT_TRUE(b.tags.empty());

  // Reads the columns as text because stored() returns decoded lists. This fixes the exact JSON
  // that is written, including the order of the keys, "[]" for an empty list and the version
  // number beside it.
  const auto raw = must(db_->step([](Connection& c) {
    return c.query_all("SELECT tags_json, sites_json, raw_metadata_version FROM servers ORDER BY dizoz_server_id",
                       [](Row& row) { return row.text(0) + " " + row.text(1) + " " + std::to_string(row.i64(2)); });
  }));
  EXPECT_EQ(raw, (std::vector<std::string>{
                     R"(["7","x"] [{"name":"shop.example","status":"installed","aliases":["www.shop.example"]}] 2)",
                     "[] [] 2"}));
}

TEST_P(Reconciliation, UnchangedServersStillMoveTheirSyncTime) {
  const std::vector servers{dizoz_server(1, "north", "web"), dizoz_server(2, "north", "db")};
  must(reconcile(servers, kFirst));
  const auto before = stored();

  // Sites are counted for unchanged servers as well: the number describes what was listed, not
  // what was written.
  EXPECT_EQ(must(reconcile(servers, kSecond)), counts(0, 0, 2, 0, 0, 2));
  for (const auto& [id, server] : stored()) {
    // The row id must survive, which shows that the existing row is kept and not replaced by a new
    // one.
    EXPECT_EQ(server.id, before.at(id).id);
    EXPECT_EQ(server.first_synced_at, kFirst);
    EXPECT_EQ(server.last_synced_at, kSecond);
  }
}

// The stored lists are compared by what they decode to, not by their text: another spelling of the
// same lists is unchanged, and an unreadable list counts as empty.
TEST_P(Reconciliation, StoredListsCompareByTheirContent) {
  // Server 1 has no tags or sites, so stored text that reads as empty lists matches it exactly.
  auto plain = dizoz_server(1, "north", "web");
  plain.tags.clear();
  plain.sites.clear();
  const std::vector servers{dizoz_server(2, "north", "db"), plain, dizoz_server(3, "north", "cache")};
  must(reconcile(servers, kFirst));
  exec(R"sql(UPDATE servers SET tags_json = '[ "7" , "\u0078" ]',
                sites_json = '[["shop.example","installed",["www.shop.example"]]]' WHERE dizoz_server_id = 2;
             UPDATE servers SET tags_json = 'not a list', sites_json = '{}' WHERE dizoz_server_id IN (1, 3))sql");
  // Servers 1 and 2 are unchanged. Server 3 has real lists to compare with the empty ones, so it
  // is the one updated. The two sites belong to servers 2 and 3.
  EXPECT_EQ(must(reconcile(servers, kSecond)), counts(0, 1, 2, 0, 0, 2));
  const auto after = stored();
  // Counting server 3 as updated must also repair its columns.
  EXPECT_EQ(after.at(3).tags, servers[2].tags);
  EXPECT_EQ(after.at(3).sites, servers[2].sites);
}

TEST_P(Reconciliation, AnyDizozFieldChangeCountsUpdated) {
  // Each change touches one field, so a field left out of the comparison shows up as a count of 0
  // under its own label. The reversed tags hold the same entries and still count as a change.
  const std::vector<std::pair<std::string, std::function<void(DizozServer&)>>> changes = {
      {"ip", [](DizozServer& s) { s.ip_address = "192.0.2.1"; }},
      {"ip gone", [](DizozServer& s) { s.ip_address = std::nullopt; }},
      {"organization name", [](DizozServer& s) { s.organization_name = "Renamed"; }},
      {"name", [](DizozServer& s) { s.name = "web-2"; }},
      {"ssh port", [](DizozServer& s) { s.ssh_port = 2222; }},
      {"ssh port gone", [](DizozServer& s) { s.ssh_port = std::nullopt; }},
      {"is_ready", [](DizozServer& s) { s.is_ready = false; }},
      {"revoked unknown", [](DizozServer& s) { s.revoked = std::nullopt; }},
      {"connection status", [](DizozServer& s) { s.connection_status = "failed"; }},
      {"created at", [](DizozServer& s) { s.created_at = "2024-06-02T00:00:00.000000Z"; }},
      {"database", [](DizozServer& s) { s.database_type = "postgres"; }},
      {"tags reversed", [](DizozServer& s) { s.tags = {"x", "7"}; }},
      {"tag added", [](DizozServer& s) { s.tags.push_back("y"); }},
      {"site status", [](DizozServer& s) { s.sites[0].status = std::nullopt; }},
      {"site alias", [](DizozServer& s) { s.sites[0].aliases.push_back("shop.example.org"); }},
      {"site added", [](DizozServer& s) { s.sites.push_back({"blog", "installed", {}}); }},
  };
  // The cases share this one row, and each round has to leave it as it is here.
  must(reconcile({dizoz_server(1, "north", "web")}, kFirst));
  for (const auto& [what, change] : changes) {
    auto server = dizoz_server(1, "north", "web");
    change(server);
    // An update must also write the new value, so the row is read back below and compared with the
    // server that was sent.
    EXPECT_EQ(must(reconcile({server}, kSecond)).updated, 1) << what;
    const Server row = stored().at(1);
    EXPECT_EQ(row.name, server.name) << what;
    EXPECT_EQ(row.ip_address, server.ip_address) << what;
    EXPECT_EQ(row.tags, server.tags) << what;
    EXPECT_EQ(row.sites, server.sites) << what;
    EXPECT_EQ(row.ssh_port, server.ssh_port) << what;
    // Back to the first data, which is itself a change.
    EXPECT_EQ(must(reconcile({dizoz_server(1, "north", "web")}, kFirst)).updated, 1) << what;
  }
}

// Rows that keep their address are written without touching the address index; every row must
// still end with the first imported address, and the index must find it there.
TEST_P(Reconciliation, AddressesKeptChangedAndSwappedAllLandAndStayFindable) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  // Case i belongs to the server with id i + 1. The cases cover an address that is kept, replaced,
  // removed, added or absent both times. The last two servers swap addresses, so if the rows are
  // written one after the other, both hold the same address for a moment.
  const std::vector<Case> cases = {
      {"192.0.2.1", "192.0.2.1"},  {"192.0.2.2", "192.0.2.22"},  {"192.0.2.3", std::nullopt},
      {std::nullopt, "192.0.2.4"}, {std::nullopt, std::nullopt}, {"192.0.2.6", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.6"},
  };
  const auto fleet = [&](bool after) {
    std::vector<DizozServer> servers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      auto server = dizoz_server(static_cast<std::int64_t>(i + 1), "north", "web");
      server.ip_address = after ? cases[i].after : cases[i].before;
      servers.push_back(std::move(server));
    }
    return servers;
  };
  must(reconcile(fleet(false), kFirst));
  auto second = fleet(true);
  // A later listing of the first server with another address changes nothing.
  auto repeated = second.front();
  repeated.ip_address = "192.0.2.99";
  second.push_back(repeated);
  // Servers 2, 3, 4, 6 and 7 have another address and count as updated, while 1 and 5 are
  // unchanged. There are seven sites and not eight, because the repeated listing adds nothing to
  // the counts.
  EXPECT_EQ(must(reconcile(second, kSecond)), counts(0, 5, 2, 0, 0, 7));

  const auto rows = stored();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto id = static_cast<std::int64_t>(i + 1);
    EXPECT_EQ(rows.at(id).ip_address, cases[i].after) << id;
    EXPECT_EQ(rows.at(id).last_synced_at, kSecond) << id;
    // Without an address there is nothing to look up.
    if (!cases[i].after) continue;
    // With INDEXED BY, SQLite must use this index or refuse the statement, so a wrong index cannot
    // be hidden by a scan of the table.
    const auto found = must(db_->step([&](Connection& c) {
      return c.query_all(
          "SELECT dizoz_server_id FROM servers INDEXED BY idx_servers_ip WHERE ip_address = ?1",
          [](Row& row) { return row.i64(0); }, *cases[i].after);
    }));
    // Exactly one id may come back. For the swapped pair, an index entry left over from the first
    // import would bring in the other server or lose this one.
    EXPECT_EQ(found, std::vector<std::int64_t>{id}) << id;
  }
  // The lookups above cover just the new addresses. This check compares the indexes with the table
  // as a whole and gives the single row "ok" when it finds no fault.
  const auto check = must(db_->step(
      [](Connection& c) { return c.query_all("PRAGMA integrity_check", [](Row& row) { return row.text(0); }); }));
  EXPECT_EQ(check, std::vector<std::string>{"ok"});
}

TEST_P(Reconciliation, MissingServersReturnRestoredArchivedOnesStayArchived) {
  must(reconcile({dizoz_server(1, "north", "a"), dizoz_server(2, "north", "b"), dizoz_server(3, "north", "c"),
                  dizoz_server(4, "north", "d")},
                 kFirst));
  // Sets states by hand that an import has to meet: three servers already missing since an earlier
  // date, and one archived server with an SSH configuration attached to its row.
  exec(
      "UPDATE servers SET dizoz_state = 'missing', missing_since = '2025-02-01T00:00:00.000Z' "
      "WHERE dizoz_server_id IN (1, 2, 4);"
      "UPDATE servers SET dizoz_state = 'archived' WHERE dizoz_server_id = 3;"
      "INSERT INTO server_ssh_config (server_id, mode, host, created_at, updated_at) SELECT id, 'manual', 'h', "
      "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z' FROM servers WHERE dizoz_server_id = 3;");

  auto changed = dizoz_server(2, "north", "b");
  changed.ip_address = "192.0.2.2";
  auto archived = dizoz_server(3, "north", "c");
  archived.ip_address = "192.0.2.3";
  // 4 stays away: it keeps its first missing_since.
  EXPECT_EQ(must(reconcile({dizoz_server(1, "north", "a"), changed, archived}, kSecond)), counts(0, 1, 0, 0, 2, 3));

  auto rows = stored();
  for (std::int64_t id : {1, 2}) {
    EXPECT_EQ(rows.at(id).dizoz_state.word(), "active") << id;
    EXPECT_EQ(rows.at(id).missing_since, std::nullopt) << id;
  }
  EXPECT_EQ(rows.at(2).ip_address, "192.0.2.2");
  // An archived server takes new data from the import but keeps its state.
  EXPECT_EQ(rows.at(3).dizoz_state.word(), "archived");
  EXPECT_EQ(rows.at(3).ip_address, "192.0.2.3");
  EXPECT_EQ(rows.at(4).dizoz_state.word(), "missing");
  EXPECT_EQ(rows.at(4).missing_since, "2025-02-01T00:00:00.000Z");
  // The configuration hangs on the row id of server 3, so it must still be there after that row
  // has been updated.
  const auto ssh_rows = must(db_->step([](Connection& c) {
    return c.query_optional("SELECT COUNT(*) FROM server_ssh_config", [](Row& row) { return row.i64(0); });
  }));
  EXPECT_EQ(ssh_rows, 1);

  // Not returned while archived: left alone and not counted.
  EXPECT_EQ(must(reconcile({dizoz_server(1, "north", "a")}, kSecond)).marked_missing, 1);
  rows = stored();
  EXPECT_EQ(rows.at(3).dizoz_state.word(), "archived");
  EXPECT_EQ(rows.at(2).dizoz_state.word(), "missing");
  // A server that goes missing again gets the time of this sync, not the earlier date that was
  // cleared when it came back.
  EXPECT_EQ(rows.at(2).missing_since, kSecond);
}

TEST_P(Reconciliation, ADizozIdListedTwiceIsWrittenOnceWithTheFirstData) {
  // The same id is listed under two organizations with different data, and the order of the list
  // decides which one is kept.
  auto first = dizoz_server(1, "north", "first");
  auto second = dizoz_server(1, "south", "second");
  second.sites.push_back({"more", std::nullopt, {}});
  // The second listing has two sites of its own, so a count of 1 shows that its sites are left out
  // too.
  EXPECT_EQ(must(reconcile({first, second}, kFirst)), counts(1, 0, 0, 0, 0, 1));
  EXPECT_EQ(stored().at(1).name, "first");
  // If the second listing were compared with the stored row, this would report an update at each
  // import.
  EXPECT_EQ(must(reconcile({first, second}, kSecond)), counts(0, 0, 1, 0, 0, 1));
}

TEST_P(Reconciliation, MissingOnlyWhereTheSyncKnows) {
  // `slug` is what the stored row says about its organization. The two sets and `list_read` are
  // what the sync managed to find out, and `marked` is whether that is enough to call the server
  // missing.
  struct Case {
    std::string what;
    std::optional<std::string> slug;
    SlugSet complete;
    SlugSet listed;
    bool list_read;
    bool marked;
  };
  // A server is marked missing if the organization list was read and its organization is either
  // complete or no longer listed. A listed organization that is not complete proves nothing,
  // because its servers may simply not have been read. A row without a slug is treated as having
  // the empty slug, which is why listing "" without completing it protects the row.
  const std::vector<Case> cases = {
      {"its organization read in full", "north", {"north"}, {"north"}, true, true},
      {"its organization's server list failed", "north", {}, {"north"}, true, false},
      {"its organization left the list", "gone", {"north"}, {"north"}, true, true},
      {"the list was read and is empty", "north", {}, {}, true, true},
      {"no slug, list read", std::nullopt, {"north"}, {"north"}, true, true},
      {"no slug, its empty slug listed but failed", std::nullopt, {}, {""}, true, false},
      {"list not read", "north", {}, {}, false, false},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty table, since the ids seeded below are the same each time.
    exec("DELETE FROM servers;");
    must(db_->step([&](Connection& conn) -> Result<void> {
      seed_server(conn, "s-1", "acct-1", "old", 99);
      seed_server(conn, "s-other", "acct-2", "elsewhere", 98);
      // Sets the slug on the rows of both accounts, so that the account is all that protects the
      // second row from being marked. An absent slug is stored as NULL.
      CVN_TRY(conn.execute("UPDATE servers SET organization_slug = ?1", c.slug));
      return {};
    }));
    // No servers are given, so the default sets would be empty. The case has to pass its own.
    const auto result = must(reconcile({}, kSecond, c.complete, c.listed, c.list_read));
    EXPECT_EQ(result.marked_missing, c.marked ? 1 : 0) << c.what;
    const Server row = stored().at(99);
    EXPECT_EQ(row.dizoz_state.word(), c.marked ? "missing" : "active") << c.what;
    EXPECT_EQ(row.missing_since, c.marked ? std::optional<std::string>(kSecond) : std::nullopt) << c.what;
    EXPECT_EQ(stored("acct-2").at(98).dizoz_state.word(), "active") << c.what;
  }
}

TEST_P(Reconciliation, AFailingWriteLeavesTheTableAsItWas) {
  must(reconcile({dizoz_server(1, "north", "a"), dizoz_server(2, "north", "b")}, kFirst));
  // Taken after the first import, as the state that the failed one has to leave behind.
  const auto before = stored();
  // RAISE(ABORT) undoes the failing statement but keeps the transaction open with its earlier
  // changes. Taking back the update made before it is therefore left to the import.
  exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON servers WHEN NEW.name = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");

  auto changed = dizoz_server(1, "north", "a");
  changed.ip_address = "192.0.2.1";
  // An update, then the failing insert, with 2 due to be marked missing after it.
  const auto result = reconcile({changed, dizoz_server(5, "north", "bad")}, kSecond);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::database);
  EXPECT_NE(result.error().message.find("refused by test"), std::string::npos) << result.error().message;
  // Whole rows are compared, so the new address of server 1 and any moved sync time must be gone,
  // and server 2 must still be active.
  EXPECT_EQ(stored(), before);

  // The connection is usable and outside any transaction afterwards.
  EXPECT_EQ(must(reconcile({changed}, kSecond)), counts(0, 1, 0, 1, 0, 1));
}

// The flag decides in reconcile() whether rows are read ahead, and the names make a failing run
// show which way it took.
INSTANTIATE_TEST_SUITE_P(StoredRows, Reconciliation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ReadAhead" : "ReadInTheTransaction";
                         });

// Rows read ahead stand in for the transaction's own read only while nothing has been written
// since: a write through this connection or another one, or rows of another account, and the
// transaction reads for itself.
TEST(ReconciliationReadAhead, UsedOnlyWhileTheDatabaseIsAsItWasRead) {
  TempDir dir;
  const auto db = open_test_database(dir.path());
  must(db->step([](Connection& c) -> Result<void> {
    seed_account(c, "acct-1", "North");
    seed_account(c, "acct-2", "Other");
    return {};
  }));
  const std::vector servers{dizoz_server(1, "north", "web"), dizoz_server(2, "north", "db")};
  const auto input = [&](const std::string& account) {
    return ReconcileInput{.account_id = account,
                          .servers = servers,
                          .reconciled_at = kSecond,
                          .complete_slugs = {"north"},
                          .listed_slugs = {"north"},
                          .organization_list_read = true};
  };
  // Both accounts get the same two servers, so a copy read for the other account looks just as
  // plausible and can be turned down only by its account.
  must(reconcile_servers(*db, input("acct-1")));
  must(reconcile_servers(*db, input("acct-2")));

  // The copy says server 1 was named otherwise: it counts as updated exactly when the copy is used.
  const auto tampered_ahead = [&](const std::string& account) {
    StoredServersAhead ahead = must(read_stored_servers_ahead(*db, account));
    for (ServerRowCopy& row : ahead.rows) {
      if (row.view().dizoz_server_id != 1) continue;
      // The view still points at the texts of the old row. The new copy is therefore built in full
      // before it replaces that row.
      ServerRowView renamed = row.view();
      renamed.name = "renamed since";
      row = ServerRowCopy(renamed);
    }
    return ahead;
  };
  // `between` runs after the copy is taken and before it is handed to the import.
  struct Case {
    std::string what;
    std::function<void()> between;
    std::string ahead_account;
    bool used;
  };
  const std::vector<Case> cases = {
      {"nothing written", [] {}, "acct-1", true},
      {"a write through this connection",
       [&] {
         // The write goes to the table of accounts and not to the servers, and it still rules out
         // the copy.
         must(db->step([](Connection& c) { return c.execute_batch("UPDATE dizoz_accounts SET display_name = 'x'"); }));
       },
       "acct-1", false},
      {"a write through another connection",
       [&] {
         // Opens the same database file a second time. The connection is closed when this function
         // returns, so the write is finished before the import begins.
         auto other = must(Connection::open((dir.path() / "corvane.sqlite").string()));
         must(other.execute_batch("UPDATE dizoz_accounts SET display_name = 'y'"));
       },
       "acct-1", false},
      {"rows of another account", [] {}, "acct-2", false},
  };
  for (const auto& c : cases) {
    // The copy is taken anew for each case, after the writes of the earlier ones, so just the
    // write of this case can make it stale.
    const StoredServersAhead ahead = tampered_ahead(c.ahead_account);
    c.between();
    const SyncCounts result = must(reconcile_servers(*db, input("acct-1"), &ahead));
    // With the copy in use, server 1 seems renamed and counts as updated while server 2 matches.
    // Without it, both match their real rows and count as unchanged.
    EXPECT_EQ(result.updated, c.used ? 1 : 0) << c.what;
    EXPECT_EQ(result.unchanged, c.used ? 1 : 2) << c.what;
  }
}

// A copied row keeps every text after its statement has moved on and after the copy has moved.
TEST(ServerRowCopy, KeepsEveryColumnPastItsStatement) {
  TempDir dir;
  const auto db = open_test_database(dir.path());
  must(db->step([](Connection& c) -> Result<void> {
    seed_account(c, "acct-1", "North");
    // Forty rows move the statement on many times after the first row was copied.
    for (int i = 1; i <= 40; ++i) seed_server(c, "s-" + std::to_string(i), "acct-1", "web-" + std::to_string(i), i);
    return c.execute_batch(
        "UPDATE servers SET organization_slug = 'north', ip_address = '192.0.2.' || dizoz_server_id, "
        "tags_json = '[\"' || dizoz_server_id || '\"]', missing_since = NULL, provider = ''");
  }));
  const auto copies = must(db->step([](Connection& c) -> Result<std::vector<ServerRowCopy>> {
    // No space is reserved, so the vector has to relocate the earlier copies as it grows, which
    // covers the case of a copy that has moved.
    std::vector<ServerRowCopy> rows;
    CVN_TRY(each_account_server_row(c, "acct-1", [&](const ServerRowView& row) { rows.emplace_back(row); }));
    return rows;
  }));
  const auto servers = must(db->step([](Connection& c) { return fetch_account_servers(c, "acct-1"); }));
  // The rows are paired by position below, which needs equal lengths and the same order from both
  // reads.
  ASSERT_EQ(copies.size(), servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const ServerRowView& copy = copies[i].view();
    const Server& server = servers[i];
    EXPECT_EQ(copy.id, server.id);
    EXPECT_EQ(copy.name, server.name);
    EXPECT_EQ(copy.organization_slug, server.organization_slug);
    EXPECT_EQ(copy.ip_address, server.ip_address);
    EXPECT_EQ(copy.provider, std::optional<std::string_view>(""));
    EXPECT_EQ(copy.region, server.region);
    EXPECT_EQ(copy.missing_since, std::nullopt);
    // The copy holds the column's JSON text, while the server holds the decoded list, so the text
    // is decoded before the two are compared.
    EXPECT_EQ(decode_string_list_json(copy.tags_json), server.tags);
    EXPECT_EQ(copy.dizoz_state, server.dizoz_state.word());
    EXPECT_EQ(copy.last_synced_at, server.last_synced_at);
  }
}

}  // namespace
}  // namespace corvane
