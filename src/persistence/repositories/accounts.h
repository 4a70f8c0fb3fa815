#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/sync_records.h"
#include "persistence/db.h"

namespace corvane {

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
  std::string status;  // pending, active, auth_failed, error, disconnected
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_status;  // success, partial, failed
  std::optional<std::string> last_sync_error;
  std::optional<SyncCounts> last_sync_counts;
  std::int64_t server_count = 0;          // every server of the account, whatever its state
  std::int64_t active_server_count = 0;   // servers whose dizoz_state is active
  std::int64_t configured_ssh_count = 0;  // servers with stored SSH settings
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

// The stored counts (object of the seven members, or an array of seven integers); none when the
// text cannot be read that way.
std::optional<SyncCounts> parse_sync_counts(std::string_view text);

// The account query (every account column and the four derived values) followed by `clause`.
std::string account_query(std::string_view clause);

// Reads one row of the account query.
DizozAccount read_account_row(Row& row);

// Store operations: the caller holds the Database lock.
Result<DizozAccount> fetch_account(Connection& c, std::string_view account_id);
// Ordered by display name, ASCII letters folded (SQLite NOCASE).
Result<std::vector<DizozAccount>> fetch_accounts(Connection& c);
Result<std::optional<DizozAccount>> fetch_accounts_by_dizoz_user(Connection& c, std::string_view dizoz_user_id);
Result<std::string> fetch_secret_ref(Connection& c, std::string_view account_id);
// Status active, created_at = updated_at = now, no sync history.
Result<void> insert_account(Connection& c, const NewDizozAccount& account);

// Database steps.
Result<std::pair<DizozAccount, std::string>> fetch_account_and_secret_ref(Database& db, std::string account_id);
Result<void> insert_account(Database& db, NewDizozAccount account);
Result<std::string> fetch_secret_ref(Database& db, std::string account_id);
Result<std::vector<DizozAccount>> fetch_accounts(Database& db);

}  // namespace corvane
