/*
 * Pins the exact JSON text that write_dizoz_account and write_token_test_result put into a
 * JsonWriter. Each test fills a record, writes it to a fresh writer and compares the whole text,
 * so key order, escaping and null handling are all fixed at once. A record with its optional
 * values set is paired with one that leaves them out. The list form is then checked against the
 * texts of the single form, so the two cannot drift apart.
 */
#include "records/account.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

// Sets each optional member, so no null appears in its JSON. The sync counts run from 1 to 7 and
// the server counts are 9, 8 and 7, so two swapped numbers within either group change the text and
// fail the comparison.
DizozAccount full_account() {
  return DizozAccount{.id = "a1",
                      .display_name = "Acme \"Ops\"",
                      .color = "#ABCDEF",
                      .icon = "\xF0\x9F\x9A\x80",
                      .token_hint = "\xE2\x80\xA6WXYZ",
                      .dizoz_user_id = "42",
                      .dizoz_user_email = "ops@example.com",
                      .dizoz_user_name = "Ops",
                      .status = AccountStatus::active,
                      .last_sync_at = "2024-03-01T10:00:00.000Z",
                      .last_sync_status = SyncOutcome::partial,
                      .last_sync_error = "Servers of acme: boom",
                      .last_sync_counts = SyncCounts{1, 2, 3, 4, 5, 6, 7},
                      .server_count = 9,
                      .active_server_count = 8,
                      .configured_ssh_count = 7,
                      .last_health_check_at = "2024-03-02T09:00:00.000Z",
                      .created_at = "2024-01-01T00:00:00.000Z",
                      .updated_at = "2024-01-02T00:00:00.000Z"};
}

TEST(AccountRecords, AccountWritesNineteenKeysInOrder) {
  JsonWriter full;
  write_dizoz_account(full, full_account());
  EXPECT_EQ(
      full.text(),
      R"({"id":"a1","displayName":"Acme \"Ops\"","color":"#ABCDEF","icon":"🚀","tokenHint":"…WXYZ",)"
      R"("dizozUserId":"42","dizozUserEmail":"ops@example.com","dizozUserName":"Ops","status":"active",)"
      R"("lastSyncAt":"2024-03-01T10:00:00.000Z","lastSyncStatus":"partial","lastSyncError":"Servers of acme: boom",)"
      R"("lastSyncCounts":{"organizations":1,"added":2,"updated":3,"unchanged":4,"markedMissing":5,"restored":6,"sitesImported":7},)"
      R"("serverCount":9,"activeServerCount":8,"configuredSshCount":7,"lastHealthCheckAt":"2024-03-02T09:00:00.000Z",)"
      R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})");

  // Every optional value absent: the keys stay, as null.
  DizozAccount bare;
  // The three server counts are not set here, yet the expected text has 0 for them and not null:
  // they are plain numbers that start at zero.
  bare.id = "b";
  bare.display_name = "Bare";
  bare.status = AccountStatus::pending;
  bare.created_at = "2024-01-01T00:00:00.000Z";
  bare.updated_at = "2024-01-01T00:00:00.000Z";
  JsonWriter empty;
  write_dizoz_account(empty, bare);
  EXPECT_EQ(
      empty.text(),
      R"({"id":"b","displayName":"Bare","color":null,"icon":null,"tokenHint":null,"dizozUserId":null,)"
      R"("dizozUserEmail":null,"dizozUserName":null,"status":"pending","lastSyncAt":null,"lastSyncStatus":null,)"
      R"("lastSyncError":null,"lastSyncCounts":null,"serverCount":0,"activeServerCount":0,"configuredSshCount":0,)"
      R"("lastHealthCheckAt":null,"createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})");

  // The expected list is joined from the two texts above, so the array form must write each
  // account exactly as the single form does, with a bare comma and no blanks between.
  const std::vector<DizozAccount> list = {full_account(), bare};
  JsonWriter both;
  write_dizoz_account(both, list);
  EXPECT_EQ(both.text(), "[" + full.text() + "," + empty.text() + "]");
  JsonWriter none;
  // A bare {} could also build one default account, so the span type is named to pick the list
  // form. No accounts give [], not null.
  write_dizoz_account(none, std::span<const DizozAccount>{});
  EXPECT_EQ(none.text(), "[]");
}

TEST(AccountRecords, TokenTestResultWritesSixKeys) {
  JsonWriter full;
  // The email is present but empty and must stay "" in the JSON; only an absent value becomes
  // null, as the second half shows.
  write_token_test_result(full, TokenTestResult{.ok = true,
                                                .user_name = "Ops",
                                                .user_email = "",
                                                .organizations = {"Acme", "Beta"},
                                                .existing_account_name = "Acme Co",
                                                .message = "Connected as . 2 organization(s) visible."});
  EXPECT_EQ(full.text(), R"({"ok":true,"userName":"Ops","userEmail":"","organizations":["Acme","Beta"],)"
                         R"("existingAccountName":"Acme Co","message":"Connected as . 2 organization(s) visible."})");
  JsonWriter bare;
  // Only the message is set, yet ok is expected as true: that is the default, so code reporting a
  // failed test has to set ok to false itself.
  TokenTestResult nothing_seen;
  nothing_seen.message = "Token works. 0 organization(s) visible.";
  write_token_test_result(bare, nothing_seen);
  EXPECT_EQ(bare.text(), R"({"ok":true,"userName":null,"userEmail":null,"organizations":[],)"
                         R"("existingAccountName":null,"message":"Token works. 0 organization(s) visible."})");
}

}  // namespace
}  // namespace corvane
