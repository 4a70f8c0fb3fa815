/*
 * Reads and writes the rows of dizoz_accounts and turns them into account records. Reads of a
 * whole account put a clause behind one shared SELECT and pass each row to one reader that picks
 * columns by position, so the select list and the reader must change together. Functions that take
 * a Connection run their statement under a lock the caller already holds, while those that take a
 * Database do their work inside a single db.step. The secret reference is not part of the shared
 * SELECT and is read by queries of its own.
 */
#include "persistence/repositories/accounts.h"

#include <array>

#include "util/json_reader.h"
#include "util/time.h"

namespace corvane {

namespace {

// Each derived value is its own correlated subquery: a join with GROUP BY would multiply the
// counts of one table by the rows of the other. The newest sample is the maximum of each
// server's newest, which the samples index answers with one seek per server.
constexpr std::string_view kAccountQuery =
    "SELECT a.id, a.display_name, a.color, a.icon, a.token_hint, a.dizoz_user_id, a.dizoz_user_email, "
    "a.dizoz_user_name, a.status, a.last_sync_at, a.last_sync_status, a.last_sync_error, a.last_sync_counts, "
    "a.created_at, a.updated_at, "
    "(SELECT COUNT(*) FROM servers s WHERE s.account_id = a.id) AS server_count, "
    "(SELECT COUNT(*) FROM servers s WHERE s.account_id = a.id AND s.dizoz_state = 'active') AS active_count, "
    "(SELECT COUNT(*) FROM servers s JOIN server_ssh_config c ON s.id = c.server_id "
    "WHERE s.account_id = a.id) AS ssh_count, "
    "(SELECT MAX((SELECT MAX(h.sampled_at) FROM health_samples h WHERE h.server_id = s.id)) FROM servers s "
    "WHERE s.account_id = a.id) AS last_check "
    "FROM dizoz_accounts a";

// The order is that of the SyncCounts members as parse_sync_counts fills them, and also that of
// the array form of the stored text. Swapping two keys would put object values under the wrong
// member without any error.
constexpr std::array<std::string_view, 7> kCountKeys = {
    "organizations", "added", "updated", "unchanged", "markedMissing", "restored", "sitesImported",
};

}  // namespace

// The clause comes right after the FROM, so it names the table by its alias a and brings its own
// WHERE or ORDER BY. Values belong in bound parameters such as ?1, not in the clause text.
std::string account_query(std::string_view clause) {
  std::string sql(kAccountQuery);
  sql += ' ';
  sql += clause;
  return sql;
}

// Both stored forms end in the same seven-slot array, and one missing or unreadable value drops
// the whole result rather than giving partial counts. For example, [3,1,0,2,0,0,5] reads as 3
// organizations, 1 added, 2 unchanged and 5 sites imported, with zero for the rest.
std::optional<SyncCounts> parse_sync_counts(std::string_view text) {
  const auto json = parse_json_strict(text);
  if (!json) return std::nullopt;
  std::array<std::int64_t, 7> values{};
  if (json->is_object()) {
    // The reader is used below without a check of its own and relies on the is_object test just
    // made.
    const auto fields = JsonFieldReader::of(*json);
    for (std::size_t i = 0; i < kCountKeys.size(); ++i) {
      const auto value = fields->required_i64(kCountKeys[i]);
      if (!value) return std::nullopt;
      values[i] = *value;
    }
  } else if (json->is_array() && json->size() == values.size()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto value = json_as_i64((*json)[i], kCountKeys[i]);
      if (!value) return std::nullopt;
      values[i] = *value;
    }
  } else {
    // Valid JSON of another shape ends here: a plain number, a null, or an array of six or eight
    // elements.
    return std::nullopt;
  }
  // The members are filled by position, so a new member in SyncCounts needs its place here, in
  // kCountKeys and in the array size.
  return SyncCounts{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
}

// The numbers are positions in kAccountQuery: 0 to 14 are table columns and 15 to 18 the four
// subqueries. A column inserted in the middle of the query shifts every number after it.
DizozAccount read_account_row(Row& row) {
  DizozAccount account;
  account.id = row.text(0);
  account.display_name = row.text(1);
  account.color = row.opt_text(2);
  account.icon = row.opt_text(3);
  account.token_hint = row.opt_text(4);
  account.dizoz_user_id = row.opt_text(5);
  account.dizoz_user_email = row.opt_text(6);
  account.dizoz_user_name = row.opt_text(7);
  account.status = StoredAccountStatus(row.text_view(8));
  account.last_sync_at = row.opt_text(9);
  // A NULL leaves the outcome unset, as for a new account, whose INSERT names none of the sync
  // columns.
  if (const auto word = row.opt_text_view(10)) account.last_sync_status = StoredSyncOutcome(*word);
  account.last_sync_error = row.opt_text(11);
  // Text that cannot be parsed ends up like NULL, with no counts, so one bad value does not make
  // the account unreadable.
  if (const auto counts = row.opt_text(12)) account.last_sync_counts = parse_sync_counts(*counts);
  account.created_at = row.text(13);
  account.updated_at = row.text(14);
  account.server_count = row.i64(15);
  account.active_server_count = row.i64(16);
  account.configured_ssh_count = row.i64(17);
  // MAX skips NULL, so servers without samples do not hide the newest time of the others. With no
  // server or no sample at all the result is NULL and the field stays empty.
  account.last_health_check_at = row.opt_text(18);
  return account;
}

Result<DizozAccount> fetch_account(Connection& c, std::string_view account_id) {
  auto account = CVN_TRY(c.query_optional(account_query("WHERE a.id = ?1"), read_account_row, account_id));
  // The query reports a missing row as an empty optional, and this is where it becomes an error.
  if (!account) return fail(company_account_not_found());
  return std::move(*account);
}

// Names that differ only in case, such as "Lab" and "lab", compare equal, and their order among
// themselves is not fixed.
Result<std::vector<DizozAccount>> fetch_accounts(Connection& c) {
  return c.query_all(account_query("ORDER BY a.display_name COLLATE NOCASE"), read_account_row);
}

Result<std::int64_t> count_accounts(Connection& c) {
  const auto count =
      CVN_TRY(c.query_optional("SELECT COUNT(*) FROM dizoz_accounts", [](Row& row) { return row.i64(0); }));
  // COUNT(*) gives one row even for an empty table, so the fallback only settles the optional's
  // type.
  return count.value_or(0);
}

// No match is a normal, empty result here, unlike in fetch_account, where it is an error.
Result<std::optional<DizozAccount>> fetch_accounts_by_dizoz_user(Connection& c, std::string_view dizoz_user_id) {
  return c.query_optional(account_query("WHERE a.dizoz_user_id = ?1"), read_account_row, dizoz_user_id);
}

Result<std::string> fetch_secret_ref(Connection& c, std::string_view account_id) {
  auto secret_ref = CVN_TRY(c.query_optional(
      "SELECT secret_ref FROM dizoz_accounts WHERE id = ?1", [](Row& row) { return row.text(0); }, account_id));
  if (!secret_ref) return fail(company_account_not_found());
  return std::move(*secret_ref);
}

Result<void> insert_account(Connection& c, const NewDizozAccount& a) {
  // Taken once and bound once as ?10, which the statement uses for both time columns, so they are
  // equal to the last digit.
  const std::string now = now_rfc3339();
  CVN_TRY(
      c.execute("INSERT INTO dizoz_accounts (id, display_name, color, icon, secret_ref, token_hint, dizoz_user_id, "
                "dizoz_user_email, dizoz_user_name, status, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'active', ?10, ?10)",
                a.id, a.display_name, a.color, a.icon, a.secret_ref, a.token_hint, a.dizoz_user_id, a.dizoz_user_email,
                a.dizoz_user_name, now));
  return {};
}

// Arguments are bound in the order given, so the id is ?1 although it stands last in the SQL.
Result<void> set_account_status(Connection& c, std::string_view account_id, AccountStatus status) {
  CVN_TRY(c.execute("UPDATE dizoz_accounts SET status = ?2, updated_at = ?3 WHERE id = ?1", account_id,
                    kAccountStatusWords.word(status), now_rfc3339()));
  return {};
}

Result<bool> update_account_details(Connection& c, std::string_view account_id, std::string_view display_name,
                                    const std::optional<std::string>& color, const std::optional<std::string>& icon) {
  const auto changed = CVN_TRY(
      c.execute("UPDATE dizoz_accounts SET display_name = ?2, color = ?3, icon = ?4, updated_at = ?5 WHERE id = ?1",
                account_id, display_name, color, icon, now_rfc3339()));
  // SQLite counts the rows the WHERE matched, so saving the same values again still returns true
  // and moves updated_at.
  return changed > 0;
}

// Identity and active status change in one statement, so no reader sees the new identity with the
// old status. The secret reference is not touched here.
Result<void> update_account_identity(Connection& c, std::string_view account_id, std::string_view token_hint,
                                     std::string_view dizoz_user_id, const std::optional<std::string>& email,
                                     const std::optional<std::string>& name) {
  CVN_TRY(
      c.execute("UPDATE dizoz_accounts SET token_hint = ?2, dizoz_user_id = ?3, dizoz_user_email = ?4, "
                "dizoz_user_name = ?5, status = 'active', updated_at = ?6 WHERE id = ?1",
                account_id, token_hint, dizoz_user_id, email, name, now_rfc3339()));
  return {};
}

// An unknown id deletes nothing and still succeeds. SQLite runs cascades only on a connection with
// foreign key enforcement switched on.
Result<void> delete_account(Connection& c, std::string_view account_id) {
  CVN_TRY(c.execute("DELETE FROM dizoz_accounts WHERE id = ?1", account_id));
  return {};
}

// Both reads share one step, so no other holder of the lock can change or delete the account
// between them.
Result<std::pair<DizozAccount, std::string>> load_account_and_secret_ref(Database& db, std::string account_id) {
  return db.step([&](Connection& c) -> Result<std::pair<DizozAccount, std::string>> {
    auto account = CVN_TRY(fetch_account(c, account_id));
    auto secret_ref = CVN_TRY(fetch_secret_ref(c, account_id));
    return std::pair{std::move(account), std::move(secret_ref)};
  });
}

// This SELECT has its own four columns and its own reader, so the positions in read_account_row do
// not apply. The missing row is turned into an error after the step has ended.
Result<AccountToSync> load_account_to_sync(Database& db, std::string_view account_id) {
  auto account = CVN_TRY(db.step([&](Connection& c) {
    return c.query_optional(
        "SELECT id, display_name, status, secret_ref FROM dizoz_accounts WHERE id = ?1",
        [](Row& row) {
          return AccountToSync{row.text(0), row.text(1), StoredAccountStatus(row.text_view(2)), row.text(3)};
        },
        account_id);
  }));
  if (!account) return fail(company_account_not_found());
  return std::move(*account);
}

Result<void> insert_account_blocking(Database& db, NewDizozAccount account) {
  return db.step([&](Connection& c) { return insert_account(c, account); });
}

Result<std::string> load_secret_ref_blocking(Database& db, std::string account_id) {
  return db.step([&](Connection& c) { return fetch_secret_ref(c, account_id); });
}

Result<std::vector<DizozAccount>> list_accounts_blocking(Database& db) {
  return db.step([](Connection& c) { return fetch_accounts(c); });
}

}  // namespace corvane
