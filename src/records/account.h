#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/sync_records.h"
#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// Where a company account stands: new, working, refused by Dizoz, failing, or without a token.
enum class AccountStatus { pending, active, auth_failed, error, disconnected };
inline constexpr auto kAccountStatusWords =
    word_table<AccountStatus>("pending", "active", "auth_failed", "error", "disconnected");
static_assert(kAccountStatusWords.ends_with(AccountStatus::disconnected));
// As stored: another word in the column is kept and answered as it is, and equals none of the statuses.
using StoredAccountStatus = StoredWord<AccountStatus, kAccountStatusWords>;

// One company account with four values derived from other tables at read time.
struct DizozAccount {
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::optional<std::string> token_hint;
  std::optional<std::string> dizoz_user_id;
  std::optional<std::string> dizoz_user_email;
  std::optional<std::string> dizoz_user_name;
  StoredAccountStatus status;
  std::optional<std::string> last_sync_at;
  std::optional<StoredSyncOutcome> last_sync_status;
  std::optional<std::string> last_sync_error;
  std::optional<SyncCounts> last_sync_counts;
  std::int64_t server_count = 0;                    // every server of the account, whatever its state
  std::int64_t active_server_count = 0;             // servers whose dizoz_state is active
  std::int64_t configured_ssh_count = 0;            // servers with stored SSH settings
  std::optional<std::string> last_health_check_at;  // newest sample of any of its servers
  std::string created_at;
  std::string updated_at;

  bool operator==(const DizozAccount&) const = default;
};

struct NewDizozAccount {
  std::string id;
  std::string display_name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string secret_ref;
  std::optional<std::string> token_hint;
  std::optional<std::string> dizoz_user_id;
  std::optional<std::string> dizoz_user_email;
  std::optional<std::string> dizoz_user_name;
};

// The outcome of trying a token against Dizoz; failures are errors, so `ok` is true when made.
struct TokenTestResult {
  bool ok = true;
  std::optional<std::string> user_name;
  std::optional<std::string> user_email;
  std::vector<std::string> organizations;  // names, in the order Dizoz listed them
  std::optional<std::string> existing_account_name;
  std::string message;

  bool operator==(const TokenTestResult&) const = default;
};

// The nineteen keys in field order, absent values as null; a list as an array.
void write_dizoz_account(JsonWriter& w, const DizozAccount& account);
void write_dizoz_account(JsonWriter& w, std::span<const DizozAccount> accounts);
// The six keys in field order; organizations always an array.
void write_token_test_result(JsonWriter& w, const TokenTestResult& result);

}  // namespace corvane
