/*
 * Checks how the SQLite page cache is sized from the number of stored servers. The calculation is
 * tested by itself first, then its effect on a real file, both when the database is opened and
 * when fit_page_cache runs on a connection that has since gained servers.
 */
#include "persistence/page_cache.h"

#include <gtest/gtest.h>

#include "persistence/db.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

TEST(PageCache, GrowsWithTheFleetAndKeepsTheLimitBeyondIt) {
  // The rate is 20 KiB per server: 100 servers still get the default, and 101 get 101 * 20 = 2020.
  // The pair 3276 and 3277 lies on either side of 65536 KiB, where the size must not jump. The
  // last count must reach the limit without overflowing in the multiplication.
  const struct {
    std::int64_t servers;
    std::int64_t kib;
  } cases[] = {
      {-3, kDefaultPageCacheKib},
      {0, kDefaultPageCacheKib},
      {100, kDefaultPageCacheKib},
      {101, 2020},
      {2000, 40000},
      {3276, 65520},
      {3277, 65540},
      {20000, 400000},
      {50000, 1000000},
      {50001, kMaxPageCacheKib},
      {std::int64_t{1} << 62, kMaxPageCacheKib},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_cache_kib_for(c.servers), c.kib) << c.servers << " servers";
  }
}

// SQLite reports a size set in KiB as a negative number and one set in pages as a positive one,
// hence the minus signs in the expectations.
std::int64_t cache_size(Connection& c) {
  return c.query_optional("PRAGMA cache_size", [](Row& row) { return row.i64(0); }).value().value();
}

// Inserts the servers numbered from to to, both included, in one statement. Account a1 must exist
// already, and ranges must not overlap, since the ids are built from the numbers.
Result<void> add_servers(Connection& c, int from, int to) {
  CVN_TRY(
      c.execute("WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                "INSERT INTO servers (id, account_id, dizoz_server_id, name, first_synced_at, last_synced_at) "
                "SELECT 's' || i, 'a1', i, 'web-' || i, 't', 't' FROM n",
                from, to));
  return {};
}

TEST(PageCache, OpeningFitsTheStoredFleetAndARefitFollowsItsGrowth) {
  testing::TempDir dir;
  const auto path = dir / "corvane.sqlite";
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().message;
    auto stored = (*db)->step([](Connection& c) -> Result<void> {
      // A fresh file has no servers: SQLite's default, in KiB.
      EXPECT_EQ(cache_size(c), -kDefaultPageCacheKib);
      CVN_TRY(
          c.execute("INSERT INTO dizoz_accounts (id, display_name, secret_ref, created_at, updated_at) "
                    "VALUES ('a1', 'Acme', 'acct:a1', 't', 't')"));
      return add_servers(c, 1, 1000);
    });
    ASSERT_TRUE(stored) << stored.error().message;
  }
  // The cache size is not stored in the file, so the value seen after reopening comes from the
  // 1000 servers counted while opening.
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto checked = (*db)->step([](Connection& c) -> Result<void> {
    EXPECT_EQ(cache_size(c), -1000 * kPageCacheKibPerServer);
    CVN_TRY(add_servers(c, 1001, 3000));
    CVN_TRY(fit_page_cache(c));
    EXPECT_EQ(cache_size(c), -3000 * kPageCacheKibPerServer);
    // No step down where the fleet outgrows some fixed size.
    CVN_TRY(add_servers(c, 3001, 4000));
    CVN_TRY(fit_page_cache(c));
    EXPECT_EQ(cache_size(c), -4000 * kPageCacheKibPerServer);
    return {};
  });
  ASSERT_TRUE(checked) << checked.error().message;
}

}  // namespace
}  // namespace corvane
