#include "records/sync_records.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AccountSyncResultJson, FiveKeysInOrderWithTheCountsObject) {
  JsonWriter w;
  write_account_sync_result(
      w,
      AccountSyncResult{"a-1", "North \"one\"", SyncOutcome::partial, SyncCounts{2, 3, 4, 5, 6, 7, 8}, {"x · y", "z"}});
  EXPECT_EQ(w.take(),
            R"({"accountId":"a-1","accountName":"North \"one\"","status":"partial","counts":{"organizations":2,)"
            R"("added":3,"updated":4,"unchanged":5,"markedMissing":6,"restored":7,"sitesImported":8},)"
            R"("errors":["x · y","z"]})");

  JsonWriter empty;
  write_account_sync_result(empty, AccountSyncResult{"a-2", "", SyncOutcome::success, {}, {}});
  EXPECT_EQ(empty.take(),
            R"({"accountId":"a-2","accountName":"","status":"success","counts":{"organizations":0,"added":0,)"
            R"("updated":0,"unchanged":0,"markedMissing":0,"restored":0,"sitesImported":0},"errors":[]})");
}

}  // namespace
}  // namespace corvane
