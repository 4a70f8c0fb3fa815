/*
 * Checks how rows of the servers table become Server values, starting with the decoders for the
 * JSON kept in the tags and sites columns. The rule under test is a split one: undecodable JSON
 * text in those columns turns into an empty list and the row survives, while a column of the wrong
 * type or with invalid text fails the whole call. Database tests seed rows in one step and read
 * them back in another, through whole rows or through views, and both ways have to agree. Service
 * expectations are covered at the end.
 */
#include "persistence/repositories/servers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

// One bad element empties the list: ["a", 1] does not yield "a". The result is the same as for
// "[]", so a caller cannot tell a fault from an empty list.
TEST(ServerDecoders, TagsAreAllOrNothing) {
  using List = std::vector<std::string>;
  EXPECT_EQ(decode_string_list_json("[]"), List{});
  EXPECT_EQ(decode_string_list_json(" \n[\"prod\",\t\"eu\"]\r\n"), (List{"prod", "eu"}));
  // Besides wrong types, text after the closing bracket counts as a fault, even where the array
  // before it is well formed.
  for (const char* bad : {"null", "\"prod\"", "[\"a\", 1]", "[\"a\"] x", "", "{\"a\":1}", "[\"a\",\"a\"]x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decode_string_list_json(bad), List{});
  }
}

// A site may be an object or an array of name, status and aliases, and one list may mix the two
// forms.
TEST(ServerDecoders, SitesAreAllOrNothing) {
  using Sites = std::vector<SiteSummary>;
  // An unknown member such as "x" is skipped. Status and aliases may be left out in both forms;
  // they then read as absent and as empty.
  EXPECT_EQ(decode_sites_json(R"([{"name":"a.test","status":"installed","aliases":["www.a.test"],"x":{}},)"
                              R"({"name":"b.test"},["c.test",null],["d.test","ok",["e.test"]]])"),
            (Sites{{"a.test", "installed", {"www.a.test"}},
                   {"b.test", std::nullopt, {}},
                   {"c.test", std::nullopt, {}},
                   {"d.test", "ok", {"e.test"}}}));
  // An array needs at least two elements, so ["a"] fails while an object with a name alone is
  // accepted. Left-out aliases are fine but null ones are not.
  for (const char* bad : {R"([{"name":"a"},{"status":"x"}])",  // one site without a name
                          R"([{"name":"a","aliases":null}])",  // null aliases
                          R"([{"name":"a","name":"b"}])",      // repeated member
                          R"([["a"]])",                        // name alone
                          R"([["a",null,[],1]])",              // four elements
                          R"([["a",1]])", R"([{"name":1}])", R"({"name":"a"})", R"([] [])", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decode_sites_json(bad), Sites{});
  }
}

// Texts out of the ordinary (an escaped key, a fraction, deep nesting) take the full reader's way
// and come out as it reads them.
TEST(ServerDecoders, UnusualTextsReadAsTheFullReaderReadsThem) {
  using Sites = std::vector<SiteSummary>;
  // Seventy nested arrays are valid JSON, so the depth alone is no reason to reject the text.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const struct {
    std::string text;
    Sites sites;
  } cases[] = {
      {R"([{"na\u006de":"a.test","x":1.5}])", {{"a.test", std::nullopt, {}}}},
      {R"([["b.test","ok",["w\u00e9b"]],{"name":"c\"d","x":)" + deep + "}]",
       {{"b.test", "ok", {"w\u00e9b"}}, {"c\"d", std::nullopt, {}}}},
      {R"([{"name":"a.test","x":1.5},{"name":2}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_sites_json(c.text), c.sites);
  }
  EXPECT_EQ(decode_string_list_json(R"(["a\u0062", "c"])"), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(decode_string_list_json(R"(["a", 1.5])"), std::vector<std::string>{});
  EXPECT_EQ(decode_string_list_json("[\"a\"," + deep + "]"), std::vector<std::string>{});
}

// Opens a new database for each test. The directory is declared before the handle, so on
// destruction the handle is released first.
class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = testing::open_test_database(dir_.path()); }
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

// The insert names no columns, so its values follow the order of the table. Nearly all differ, so
// two columns swapped in the reader would show up in the comparison.
TEST_F(ServersTest, RowReaderTakesEveryColumnByPosition) {
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    must(c.execute(R"sql(
      INSERT INTO servers VALUES ('s1', 'a', 77, 'org', 'Org Inc', 'web-1', '203.0.113.5', '10.0.0.5', 'hetzner',
        'fsn1', 'cx21', 'app', '22.04', 'php8.3', 'mysql8', 2222, 5, 0, 'connected', '2023-01-01T00:00:00.000Z',
        '["prod"]', '[{"name":"a.test","status":null,"aliases":[]}]', 2, 'archived', '2024-02-01T00:00:00.000Z',
        '2024-01-01T00:00:00.000Z', '2024-01-02T00:00:00.000Z'))sql"));
    return {};
  }));
  const auto servers = must(db_->step([](Connection& c) { return fetch_all_servers(c); }));
  ASSERT_EQ(servers.size(), 1u);
  // The initialiser follows the member order of Server. The stored 5 reads as true for is_ready
  // and 0 as false for revoked, and the 2 stored after the sites has no counterpart here.
  const Server expected{"s1",
                        "a",
                        77,
                        "org",
                        "Org Inc",
                        "web-1",
                        "203.0.113.5",
                        "10.0.0.5",
                        "hetzner",
                        "fsn1",
                        "cx21",
                        "app",
                        "22.04",
                        "php8.3",
                        "mysql8",
                        2222,
                        true,
                        false,
                        "connected",
                        "2023-01-01T00:00:00.000Z",
                        {"prod"},
                        {{"a.test", std::nullopt, {}}},
                        DizozState::archived,
                        "2024-02-01T00:00:00.000Z",
                        "2024-01-01T00:00:00.000Z",
                        "2024-01-02T00:00:00.000Z"};
  EXPECT_EQ(servers[0], expected);
}

TEST_F(ServersTest, NullsAndUndecodableListsStillReadTheRow) {
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s1", "a", "web", 1, "missing", std::nullopt);
    // A null port is legal, 'nope' is not JSON and '[{}]' holds a site without a name. None of the
    // three may cost the caller the row.
    must(c.execute("UPDATE servers SET ssh_port = NULL, tags_json = 'nope', sites_json = '[{}]'"));
    return {};
  }));
  const auto servers = must(db_->step([](Connection& c) { return fetch_account_servers(c, "a"); }));
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].ssh_port, std::nullopt);
  EXPECT_EQ(servers[0].is_ready, std::nullopt);
  EXPECT_EQ(servers[0].ip_address, std::nullopt);
  EXPECT_TRUE(servers[0].tags.empty());
  EXPECT_TRUE(servers[0].sites.empty());
  EXPECT_EQ(servers[0].dizoz_state, DizozState::missing);
}

// The lists do not filter by state, so missing and archived servers are returned like active ones.
TEST_F(ServersTest, ListsReturnEveryStateAndFailWholeOnABadRow) {
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_account(c, "b", "Beta");
    testing::seed_server(c, "s1", "a", "one", 1, "active");
    testing::seed_server(c, "s2", "a", "two", 2, "missing");
    testing::seed_server(c, "s3", "b", "three", 3, "archived");
    return {};
  }));
  EXPECT_EQ(must(db_->step([](Connection& c) { return fetch_all_servers(c); })).size(), 3u);
  EXPECT_EQ(must(db_->step([](Connection& c) { return fetch_account_servers(c, "a"); })).size(), 2u);
  // An account that does not exist gives an empty list and no error, and so does an empty id.
  EXPECT_TRUE(must(db_->step([](Connection& c) { return fetch_account_servers(c, "unknown"); })).empty());
  EXPECT_TRUE(must(db_->step([](Connection& c) { return fetch_account_servers(c, ""); })).empty());

  // x'00' is a blob where text is expected. It spoils s2 only, yet the call fails as a whole and
  // the sound s1 is not returned.
  must(db_->step([](Connection& c) { return c.execute("UPDATE servers SET name = x'00' WHERE id = 's2'"); }));
  auto broken = db_->step([](Connection& c) { return fetch_account_servers(c, "a"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::database);
}

// A word no version writes (a hand edit, a newer build) stays what it was: sent back byte for
// byte and equal to none of the states.
TEST_F(ServersTest, StateWordsReadAsTheirStateAndAnyOtherWordAsStored) {
  // Pairs a stored word with the state it stands for, or with nothing if it is not a known word.
  struct Case {
    std::string stored;
    std::optional<DizozState> state;
  };
  // Matching is exact, so a capital letter or a trailing space makes a word unknown. The last word
  // starts with the invisible character U+202E. Its literal is split because the a and c of
  // "active" would otherwise be read as further hex digits of the escape.
  const std::vector<Case> cases = {{"active", DizozState::active},
                                   {"missing", DizozState::missing},
                                   {"archived", DizozState::archived},
                                   {"Archived", std::nullopt},
                                   {"archived ", std::nullopt},
                                   {"", std::nullopt},
                                   {"\xE2\x80\xAE"
                                    "active",
                                    std::nullopt}};
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s1", "a", "one", 1, "active");
    return {};
  }));
  for (const Case& c : cases) {
    must(db_->step([&](Connection& conn) { return conn.execute("UPDATE servers SET dizoz_state = ?1", c.stored); }));
    const auto servers = must(db_->step([](Connection& conn) { return fetch_all_servers(conn); }));
    ASSERT_EQ(servers.size(), 1u);
    // known() is empty for an unrecognised word, while word() returns the stored text in either
    // case, so writing it back loses nothing.
    EXPECT_EQ(servers[0].dizoz_state.known(), c.state) << c.stored;
    EXPECT_EQ(servers[0].dizoz_state.word(), c.stored);
  }
}

// Reading the rows one at a time in place checks every column as reading them whole does: a bad
// row fails the call with the same message.
TEST_F(ServersTest, RowViewsFailWhereTheWholeRowsFail) {
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s1", "a", "one", 1, "active");
    testing::seed_server(c, "s2", "a", "two", 2, "missing");
    return {};
  }));
  // Collects three fields of each row, copied into strings while the row is current. The other
  // columns are not touched here, which matters for the faults below.
  const auto views = [](Connection& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> seen;
    CVN_TRY(each_account_server_row(c, "a", [&](const ServerRowView& row) {
      seen.push_back(std::string(row.id) + ":" + std::string(row.name) + ":" + std::string(row.dizoz_state));
    }));
    return seen;
  };
  auto seen = must(db_->step(views));
  // The order of the rows is not part of what is tested, so it is made definite before comparing.
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"s1:one:active", "s2:two:missing"}));

  // The faults are blobs in text columns, byte sequences that are not valid UTF-8, and numbers of
  // the wrong type. x'5B5D' holds the bytes of "[]", so it is refused for being a blob and not for
  // its content.
  const std::vector<std::string> faults = {
      "name = x'00'",         "name = CAST(x'C0AF' AS TEXT)", "organization_slug = CAST(x'FF' AS TEXT)",
      "provider = x'01'",     "ssh_port = 'twenty-two'",      "is_ready = 1.5",
      "sites_json = x'5B5D'", "last_synced_at = x'00'",
  };
  for (const auto& fault : faults) {
    must(db_->step([&](Connection& c) -> Result<void> {
      // Both readers use the connection that holds the open transaction and so see the fault
      // before it is committed. The rollback restores s2, which keeps the faults from adding up,
      // and it has to run before the next BEGIN.
      CVN_TRY(c.execute_batch("BEGIN; UPDATE servers SET " + fault + " WHERE id = 's2'"));
      const auto whole = fetch_account_servers(c, "a");
      const auto viewed = views(c);
      CVN_TRY(c.execute_batch("ROLLBACK"));
      EXPECT_FALSE(whole) << fault;
      EXPECT_FALSE(viewed) << fault;
      // The errors are compared only if both reads failed; otherwise one of them has no error to
      // look at.
      if (whole || viewed) return {};
      EXPECT_EQ(viewed.error().kind, ErrorKind::database) << fault;
      EXPECT_EQ(viewed.error().message, whole.error().message) << fault;
      return {};
    }));
  }
}

TEST_F(ServersTest, ServiceExpectationsInKeyByteOrder) {
  must(db_->step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_server(c, "s1", "a", "one", 1);
    // php-fpm is inserted first but expected last, so the order must come from the query.
    must(
        c.execute("INSERT INTO service_expectations VALUES ('s1', 'php-fpm', 'ignored', 't'), "
                  "('s1', 'mysql', 'required', 't'), ('s1', 'nginx', 'required', 't')"));
    return {};
  }));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(must(db_->step([](Connection& c) { return fetch_service_expectations(c, "s1"); })),
            (Pairs{{"mysql", "required"}, {"nginx", "required"}, {"php-fpm", "ignored"}}));
  // A server id with no rows, here one that does not exist, gives an empty list and no error.
  EXPECT_EQ(must(db_->step([](Connection& c) { return fetch_service_expectations(c, "s2"); })), Pairs{});
}

}  // namespace
}  // namespace corvane
