#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persistence/db.h"
#include "records/account.h"
#include "records/sync_records.h"

namespace corvane {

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
// As many as fetch_accounts returns, without their derived values.
Result<std::int64_t> count_accounts(Connection& c);
Result<std::optional<DizozAccount>> fetch_accounts_by_dizoz_user(Connection& c, std::string_view dizoz_user_id);
Result<std::string> fetch_secret_ref(Connection& c, std::string_view account_id);
// Status active, created_at = updated_at = now, no sync history.
Result<void> insert_account(Connection& c, const NewDizozAccount& account);
// One UPDATE of status and updated_at; an unknown id changes nothing and is no error.
Result<void> set_account_status(Connection& c, std::string_view account_id, AccountStatus status);
// Name, colour and icon (absent clears); false when no account has the id.
Result<bool> update_account_details(Connection& c, std::string_view account_id, std::string_view display_name,
                                    const std::optional<std::string>& color, const std::optional<std::string>& icon);
// A new token's hint and Dizoz identity, status active; the changed-row count is not looked at.
Result<void> update_account_identity(Connection& c, std::string_view account_id, std::string_view token_hint,
                                     std::string_view dizoz_user_id, const std::optional<std::string>& email,
                                     const std::optional<std::string>& name);
// Deletes the row; the schema's cascades take its servers, sync runs and their data with it.
Result<void> delete_account(Connection& c, std::string_view account_id);

// What a sync needs of an account: who it is, its status and where its token is kept, without the
// derived values, which read every server of the account.
struct AccountToSync {
  std::string id;
  std::string display_name;
  StoredAccountStatus status;
  std::string secret_ref;
};

// Database steps: each takes the Database lock once.
Result<std::pair<DizozAccount, std::string>> load_account_and_secret_ref(Database& db, std::string account_id);
Result<AccountToSync> load_account_to_sync(Database& db, std::string_view account_id);
Result<void> insert_account_blocking(Database& db, NewDizozAccount account);
Result<std::string> load_secret_ref_blocking(Database& db, std::string account_id);
Result<std::vector<DizozAccount>> list_accounts_blocking(Database& db);

}  // namespace corvane
