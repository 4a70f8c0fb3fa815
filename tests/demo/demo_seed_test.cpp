/*
 * Makes the seeding fail on purpose with a trigger in a test database, checks that no rows stayed
 * behind, then drops the trigger and seeds the same database again. The order matters: the second
 * run shows that the failed one left nothing that would make it count as a later start.
 */
#include "demo/demo_seed.h"

#include <gtest/gtest.h>

#include "support/db_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::must;

// Adds up seven tables. Counts can't be negative, so a sum of 0 means that each is empty; -1
// stands for no result and can't pass for that.
std::int64_t rows_seeded(Database& db) {
  return must(db.step([](Connection& c) {
           return c.query_optional(
               "SELECT (SELECT COUNT(*) FROM dizoz_accounts) + (SELECT COUNT(*) FROM dizoz_sync_runs) + "
               "(SELECT COUNT(*) FROM servers) + (SELECT COUNT(*) FROM server_ssh_config) + "
               "(SELECT COUNT(*) FROM ssh_profiles) + (SELECT COUNT(*) FROM health_runs) + "
               "(SELECT COUNT(*) FROM health_samples)",
               [](Row& row) { return row.i64(0); });
         }))
      .value_or(-1);
}

// A first start that ends before its last write leaves no part of the demo behind, and the next
// start seeds the whole of it.
TEST(DemoSeed, AFirstStartThatFailsAtItsLastStepLeavesNothing) {
  testing::TempDir dir;
  auto db = testing::open_test_database(dir.path());
  // ABORT undoes only the refused insert, so rows written before it vanish only if the seeding
  // rolls back the transaction around them.
  must(db->step([](Connection& c) {
    return c.execute_batch(
        "CREATE TRIGGER refuse_history BEFORE INSERT ON health_runs "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }));
  const auto failed = seed_demo_data(*db, *InMemorySecretStore::create());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Local database error: refused by test");
  EXPECT_EQ(rows_seeded(*db), 0);
  // True when no transaction is left open on the connection, which the statements below go on
  // using.
  EXPECT_TRUE(must(db->step([](Connection& c) -> Result<bool> { return c.autocommit(); })));

  must(db->step([](Connection& c) { return c.execute_batch("DROP TRIGGER refuse_history"); }));
  must(seed_demo_data(*db, *InMemorySecretStore::create()));
  const auto companies = must(db->step([](Connection& c) {
    return c.query_all("SELECT display_name FROM dizoz_accounts ORDER BY display_name",
                       [](Row& row) { return row.text(0); });
  }));
  EXPECT_EQ(companies, (std::vector<std::string>{"Acme Corp", "Globex Ltd"}));
  const auto samples = must(db->step([](Connection& c) {
    return c.query_optional("SELECT COUNT(*) FROM health_samples", [](Row& row) { return row.i64(0); });
  }));
  EXPECT_GT(samples.value_or(0), 0);
}

}  // namespace
}  // namespace corvane
