/*
 * Runs the account repository against a new database for each test. Rows are seeded or altered
 * with direct SQL inside a step, then read back through the repository, so that stored values the
 * repository itself would not write can be tested too. Besides plain storage, the tests cover the
 * counts derived from other tables, the reading of unknown status words and malformed sync counts,
 * and the errors returned for unknown ids, duplicates and wrongly typed columns.
 */
#include "persistence/repositories/accounts.h"

#include <gtest/gtest.h>

#include "persistence/repositories/sync_runs.h"

#include "support/db_seed.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = testing::open_test_database(dir_.path()); }

  // Unwraps the result with must, so it suits steps that are expected to succeed. Tests that
  // expect an error call the repository with *db_ and inspect the Result themselves.
  template <typename F>
  auto step(F&& f) {
    return must(db_->step(std::forward<F>(f)));
  }

  // Declared before db_ so that it is destroyed after it, once the database has been let go.
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(AccountsTest, DerivedCountsCountEachTableOnce) {
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_account(c, "empty", "Empty");
    // Three servers with three different statuses: the total counts them all, while the active
    // count takes in just s1.
    testing::seed_server(c, "s1", "a", "one", 1, "active");
    testing::seed_server(c, "s2", "a", "two", 2, "missing");
    testing::seed_server(c, "s3", "a", "three", 3, "archived");
    testing::seed_ssh_config(c, "s1");
    testing::seed_ssh_config(c, "s3");
    // Several samples per server: a join with GROUP BY would multiply the counts.
    testing::seed_sample(c, "h1", "s1", "2024-03-01T10:00:00.000Z", true);
    testing::seed_sample(c, "h2", "s1", "2024-03-01T11:00:00.000Z", true);
    testing::seed_sample(c, "h3", "s3", "2024-03-02T09:00:00.000Z", false);  // newest is a failed attempt
    testing::seed_sample(c, "h4", "s3", "2024-02-01T09:00:00.000Z", true);
    return {};
  });
  const auto accounts = step([](Connection& c) { return fetch_accounts(c); });
  ASSERT_EQ(accounts.size(), 2u);
  const DizozAccount& acme = accounts[0];
  EXPECT_EQ(acme.id, "a");
  EXPECT_EQ(acme.server_count, 3);
  EXPECT_EQ(acme.active_server_count, 1);
  EXPECT_EQ(acme.configured_ssh_count, 2);
  // The newest sample over all servers of the account, whether it succeeded or not: h3 is a failed
  // attempt, yet later than h2.
  EXPECT_EQ(acme.last_health_check_at, "2024-03-02T09:00:00.000Z");
  const DizozAccount& empty = accounts[1];
  EXPECT_EQ(empty.server_count, 0);
  EXPECT_EQ(empty.active_server_count, 0);
  EXPECT_EQ(empty.configured_ssh_count, 0);
  EXPECT_EQ(empty.last_health_check_at, std::nullopt);
}

TEST_F(AccountsTest, ListedInNocaseOrder) {
  EXPECT_TRUE(step([](Connection& c) { return fetch_accounts(c); }).empty());
  // Seeded out of alphabetical order, so a list in order of insertion or id would begin with
  // "beta" and fail.
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "1", "beta");
    testing::seed_account(c, "2", "Alpha");
    testing::seed_account(c, "3", "gamma");
    return {};
  });
  std::vector<std::string> names;
  for (const auto& account : must(list_accounts_blocking(*db_))) names.push_back(account.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
}

TEST_F(AccountsTest, InsertThenFetch) {
  NewDizozAccount account{.id = "acc-1",
                          .display_name = "Acme",
                          .color = "#ff0000",
                          .icon = std::nullopt,
                          .secret_ref = "acct:acc-1",
                          .token_hint = "…abcd",
                          .dizoz_user_id = "42",
                          .dizoz_user_email = "ops@example.com",
                          .dizoz_user_name = std::nullopt};
  must(insert_account_blocking(*db_, account));
  auto [fetched, secret_ref] = must(load_account_and_secret_ref(*db_, "acc-1"));
  EXPECT_EQ(secret_ref, "acct:acc-1");
  EXPECT_EQ(fetched.status, AccountStatus::active);
  EXPECT_EQ(fetched.color, "#ff0000");
  EXPECT_EQ(fetched.icon, std::nullopt);
  EXPECT_EQ(fetched.token_hint, "…abcd");
  EXPECT_EQ(fetched.dizoz_user_email, "ops@example.com");
  EXPECT_EQ(fetched.created_at, fetched.updated_at);
  // The length of a UTC time with milliseconds, such as 2024-01-01T00:00:00.000Z.
  EXPECT_EQ(fetched.created_at.size(), 24u);
  EXPECT_EQ(fetched.last_sync_at, std::nullopt);
  EXPECT_EQ(fetched.last_sync_counts, std::nullopt);
  EXPECT_EQ(fetched.server_count, 0);

  auto by_user = step([](Connection& c) { return fetch_accounts_by_dizoz_user(c, "42"); });
  ASSERT_TRUE(by_user);
  // Compares the whole record, so both ways of loading an account must fill the stored and the
  // derived fields alike.
  EXPECT_EQ(*by_user, fetched);
  EXPECT_EQ(step([](Connection& c) { return fetch_accounts_by_dizoz_user(c, "43"); }), std::nullopt);

  // A second account with the same keychain reference is refused and nothing is stored.
  account.id = "acc-2";
  testing::LogCapture capture;
  // The id is new but the secret reference is not. The error has to name that column, and the list
  // must still hold just the first account.
  auto duplicate = insert_account_blocking(*db_, account);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().kind, ErrorKind::database);
  EXPECT_NE(duplicate.error().message.find("UNIQUE constraint failed: dizoz_accounts.secret_ref"), std::string::npos);
  EXPECT_EQ(must(list_accounts_blocking(*db_)).size(), 1u);
}

TEST_F(AccountsTest, UnknownIdsAreNotFound) {
  // An empty id gets the same answer as any other id that matches no account.
  for (const std::string id : {"nope", ""}) {
    EXPECT_EQ(load_account_and_secret_ref(*db_, id).error(), company_account_not_found());
    EXPECT_EQ(load_secret_ref_blocking(*db_, id).error(), company_account_not_found());
  }
}

TEST_F(AccountsTest, StatusChangeTouchesOnlyStatusAndUpdatedAt) {
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme", "#abcdef");
    testing::seed_account(c, "b", "Beta");
    // Moves the old times far into the past, so the new one is greater even if the test runs
    // within a millisecond. The times have a fixed width, so comparing them as text follows their
    // order in time.
    must(c.execute("UPDATE dizoz_accounts SET updated_at = '2020-01-01T00:00:00.000Z'"));
    return {};
  });
  const auto before = step([](Connection& c) { return fetch_accounts(c); });
  step([](Connection& c) { return set_account_status(c, "a", AccountStatus::auth_failed); });
  // An unknown id is no failure and changes nothing.
  step([](Connection& c) { return set_account_status(c, "nope", AccountStatus::disconnected); });
  const auto after = step([](Connection& c) { return fetch_accounts(c); });
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].status, AccountStatus::auth_failed);
  EXPECT_GT(after[0].updated_at, before[0].updated_at);
  EXPECT_EQ(after[0].updated_at.size(), 24u);
  // Starts from the old record and takes over the two fields that may change, so the comparison of
  // whole records fails if the update touched any other field.
  DizozAccount expected = before[0];
  expected.status = after[0].status;
  expected.updated_at = after[0].updated_at;
  EXPECT_EQ(after[0], expected);
  EXPECT_EQ(after[1], before[1]);
}

// Each status is written as its word and read back; a word no version writes is kept as it is
// and equals none of them, so the account is neither skipped as disconnected nor shown as active.
TEST_F(AccountsTest, StatusWordsReadAsTheirStatusAndAnyOtherWordAsStored) {
  // The last member is empty when the stored word stands for no known status.
  struct Case {
    AccountStatus written;
    std::string stored;
    std::optional<AccountStatus> read;
  };
  const std::vector<Case> cases = {
      {AccountStatus::pending, "pending", AccountStatus::pending},
      {AccountStatus::active, "active", AccountStatus::active},
      {AccountStatus::auth_failed, "auth_failed", AccountStatus::auth_failed},
      {AccountStatus::error, "error", AccountStatus::error},
      {AccountStatus::disconnected, "disconnected", AccountStatus::disconnected},
      {AccountStatus::disconnected, "Disconnected", std::nullopt},
      {AccountStatus::active, "", std::nullopt},
  };
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    return {};
  });
  for (const Case& c : cases) {
    // Each case first writes through the repository and checks the word that was stored, then
    // overwrites the column directly. This is how words that set_account_status would not write
    // get into the table.
    step([&](Connection& conn) { return set_account_status(conn, "a", c.written); });
    EXPECT_EQ(step([](Connection& conn) { return fetch_account(conn, "a"); }).status.word(),
              kAccountStatusWords.word(c.written));
    step([&](Connection& conn) { return conn.execute("UPDATE dizoz_accounts SET status = ?1", c.stored); });
    const auto account = step([](Connection& conn) { return fetch_account(conn, "a"); });
    EXPECT_EQ(account.status.known(), c.read) << c.stored;
    EXPECT_EQ(account.status.word(), c.stored);
    // The loader used for syncing must read the word the same way as the plain one, or a sync
    // could treat the account differently from what is displayed.
    EXPECT_EQ(load_account_to_sync(*db_, "a").value().status, account.status) << c.stored;
  }
}

// A finished sync's outcome is written as its word and read back as it; a word no version writes,
// or none, is answered as stored.
TEST_F(AccountsTest, LastSyncOutcomeReadsAsItsOutcomeAndAnyOtherWordAsStored) {
  struct Case {
    std::optional<SyncOutcome> written;  // none: the word below is put in the column
    std::optional<std::string> stored;
    std::optional<SyncOutcome> read;
  };
  const std::vector<Case> cases = {
      {SyncOutcome::success, "success", SyncOutcome::success},
      {SyncOutcome::partial, "partial", SyncOutcome::partial},
      {SyncOutcome::failed, "failed", SyncOutcome::failed},
      {std::nullopt, "Success", std::nullopt},
      {std::nullopt, "running", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    return {};
  });
  for (const Case& c : cases) {
    const std::string trace = c.stored.value_or("NULL");
    // An outcome takes the real path of inserting a run and finishing it, which writes the word to
    // the run and to the account. Other words, and NULL, are put into the account's column
    // directly.
    if (c.written) {
      must(insert_sync_run(*db_, "run-" + trace, "a", "2024-03-01T10:00:00.000Z"));
      SyncFinish finish;
      finish.account_id = "a";
      finish.run_id = "run-" + trace;
      finish.status = *c.written;
      finish.synced_at = "2024-03-01T10:00:01.000Z";
      must(finish_sync_run(*db_, finish));
      const auto run = step([&](Connection& conn) {
        return conn.query_optional(
            "SELECT status FROM dizoz_sync_runs WHERE id = ?1", [](Row& row) { return row.text(0); }, "run-" + trace);
      });
      EXPECT_EQ(run, c.stored) << trace;
    } else {
      step([&](Connection& conn) { return conn.execute("UPDATE dizoz_accounts SET last_sync_status = ?1", c.stored); });
    }
    const auto account = step([](Connection& conn) { return fetch_account(conn, "a"); });
    // Stops the test on a mismatch, because the checks below read through the optional.
    ASSERT_EQ(account.last_sync_status.has_value(), c.stored.has_value()) << trace;
    if (c.stored) {
      EXPECT_EQ(account.last_sync_status->known(), c.read) << trace;
      EXPECT_EQ(account.last_sync_status->word(), *c.stored);
    }
    JsonWriter w;
    write_dizoz_account(w, account);
    // A missing outcome becomes a bare null and an empty word becomes "", so the two stay distinct
    // in the JSON. The comma in the search text makes sure that the whole value was matched.
    const std::string answered = c.stored ? R"(")" + *c.stored + R"(")" : "null";
    EXPECT_NE(w.text().find(R"("lastSyncStatus":)" + answered + ","), std::string::npos) << w.text();
  }
}

TEST_F(AccountsTest, StoredSyncCountsAreReadLeniently) {
  // The seven numbers follow the order of the keys in the JSON text, which is also the order in
  // which the array form is read.
  const SyncCounts counts{1, 3, 0, 2, 0, 0, 5};
  const std::string all =
      R"({"organizations":1,"added":3,"updated":0,"unchanged":2,"markedMissing":0,"restored":0,"sitesImported":5})";
  EXPECT_EQ(sync_counts_to_json(counts), all);
  struct Case {
    std::string text;
    std::optional<SyncCounts> expected;
  };
  // As an object the counts may come in any order and with extra keys, but a missing or repeated
  // key rejects them all. As an array there must be exactly seven. Numbers must be written as
  // integers: 1.5 and 1e2 are refused, -1 is accepted, and 9223372036854775808 is one more than a
  // signed 64-bit integer can hold.
  const std::vector<Case> cases = {
      {all, counts},
      {" \n" + all + "\t", counts},
      {R"({"sitesImported":5,"restored":0,"markedMissing":0,"unchanged":2,"updated":0,"added":3,"organizations":1,"extra":[null]})",
       counts},
      {R"({"organizations":1,"added":3,"updated":0,"unchanged":2,"markedMissing":0,"restored":0})", std::nullopt},
      {R"({"organizations":1.5,"added":3,"updated":0,"unchanged":2,"markedMissing":0,"restored":0,"sitesImported":5})",
       std::nullopt},
      {R"({"organizations":-1,"added":3,"updated":0,"unchanged":2,"markedMissing":0,"restored":0,"sitesImported":5})",
       SyncCounts{-1, 3, 0, 2, 0, 0, 5}},
      {R"({"organizations":1,"organizations":1,"added":3,"updated":0,"unchanged":2,"markedMissing":0,"restored":0,"sitesImported":5})",
       std::nullopt},
      {"[1,3,0,2,0,0,5]", counts},
      {"[1,3,0,2,0,0]", std::nullopt},
      {"[1,3,0,2,0,0,5,6]", std::nullopt},
      {"[1,3,0,2,0,0,1e2]", std::nullopt},
      {"[1,3,0,2,0,0,9223372036854775808]", std::nullopt},
      {all + " x", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(parse_sync_counts(test.text), test.expected);
    // Each text is also sent through the database, on a newly seeded account. Unreadable counts
    // must leave the field empty and still let the account load.
    step([&](Connection& c) -> Result<void> {
      must(c.execute("DELETE FROM dizoz_accounts"));
      testing::seed_account(c, "a", "Acme");
      must(c.execute("UPDATE dizoz_accounts SET last_sync_counts = ?1", test.text));
      return {};
    });
    const auto [account, ignored] = must(load_account_and_secret_ref(*db_, "a"));
    EXPECT_EQ(account.last_sync_counts, test.expected);
  }
}

TEST_F(AccountsTest, WrongStorageClassFailsTheList) {
  step([](Connection& c) -> Result<void> {
    testing::seed_account(c, "a", "Acme");
    testing::seed_account(c, "b", "Beta");
    // SQLite keeps a blob as a blob even in a text column, so this value cannot be read as text.
    must(c.execute("UPDATE dizoz_accounts SET token_hint = x'07' WHERE id = 'b'"));
    return {};
  });
  testing::LogCapture capture;
  auto listed = list_accounts_blocking(*db_);
  // One unreadable row fails the whole list, although the row for "Acme" is sound, and the message
  // names the column concerned.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, ErrorKind::database);
  EXPECT_NE(listed.error().message.find("name: token_hint"), std::string::npos) << listed.error().message;
}

}  // namespace
}  // namespace corvane
