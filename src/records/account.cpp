/*
 * Writes company accounts and token test results as JSON into a writer the caller supplies. The
 * list form calls the single form for each element, so an account has the same shape in both.
 * Absent values are written as null instead of being left out, so a reader can rely on every key.
 */
#include "records/account.h"

namespace corvane {

void write_dizoz_account(JsonWriter& w, const DizozAccount& a) {
  w.begin_object();
  write_string_field(w, "id", a.id);
  write_string_field(w, "displayName", a.display_name);
  write_opt_string_field(w, "color", a.color);
  write_opt_string_field(w, "icon", a.icon);
  write_opt_string_field(w, "tokenHint", a.token_hint);
  write_opt_string_field(w, "dizozUserId", a.dizoz_user_id);
  write_opt_string_field(w, "dizozUserEmail", a.dizoz_user_email);
  write_opt_string_field(w, "dizozUserName", a.dizoz_user_name);
  write_string_field(w, "status", a.status.word());
  write_opt_string_field(w, "lastSyncAt", a.last_sync_at);
  // The optional-string helper takes no stored outcome, so the two cases are spelled out; both
  // write the key.
  if (a.last_sync_status) {
    write_string_field(w, "lastSyncStatus", a.last_sync_status->word());
  } else {
    write_null_field(w, "lastSyncStatus");
  }
  write_opt_string_field(w, "lastSyncError", a.last_sync_error);
  // The key is written on its own because its value is either a nested object or null. Exactly one
  // value must follow it, or the JSON is malformed.
  w.key("lastSyncCounts");
  if (a.last_sync_counts) {
    write_sync_counts(w, *a.last_sync_counts);
  } else {
    w.null_value();
  }
  write_i64_field(w, "serverCount", a.server_count);
  write_i64_field(w, "activeServerCount", a.active_server_count);
  write_i64_field(w, "configuredSshCount", a.configured_ssh_count);
  write_opt_string_field(w, "lastHealthCheckAt", a.last_health_check_at);
  write_string_field(w, "createdAt", a.created_at);
  write_string_field(w, "updatedAt", a.updated_at);
  w.end_object();
}

// An empty span gives an empty array.
void write_dizoz_account(JsonWriter& w, std::span<const DizozAccount> accounts) {
  w.begin_array();
  for (const DizozAccount& account : accounts) write_dizoz_account(w, account);
  w.end_array();
}

// The result has no field for the token that was tried, so the token does not reach this JSON.
void write_token_test_result(JsonWriter& w, const TokenTestResult& result) {
  w.begin_object();
  write_bool_field(w, "ok", result.ok);
  write_opt_string_field(w, "userName", result.user_name);
  write_opt_string_field(w, "userEmail", result.user_email);
  write_string_list_field(w, "organizations", result.organizations);
  write_opt_string_field(w, "existingAccountName", result.existing_account_name);
  write_string_field(w, "message", result.message);
  w.end_object();
}

}  // namespace corvane
