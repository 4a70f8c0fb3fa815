#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "persistence/db.h"
#include "records/server.h"
#include "records/sync_records.h"

namespace corvane {

// The one column list through which servers are read (alias s), in the field order of Server.
#define SERVER_COLUMNS                                                                                      \
  "s.id, s.account_id, s.dizoz_server_id, s.organization_slug, s.organization_name, s.name, s.ip_address, " \
  "s.private_ip_address, s.provider, s.region, s.size, s.server_type, s.ubuntu_version, s.php_version, "    \
  "s.database_type, s.ssh_port, s.is_ready, s.revoked, s.dizoz_connection_status, s.dizoz_created_at, "     \
  "s.tags_json, s.sites_json, s.dizoz_state, s.missing_since, s.first_synced_at, s.last_synced_at"

// A JSON array of strings (tags, identity files); anything else gives an empty list.
std::vector<std::string> decode_string_list_json(std::string_view text);
// A JSON array of site objects or [name, status, aliases?] arrays; one bad element gives an empty
// list.
std::vector<SiteSummary> decode_sites_json(std::string_view text);

// SERVER_COLUMNS of the current row, read with the checks of read_server_row but nothing copied
// or decoded: valid until the statement steps again.
struct ServerRowView {
  std::string_view id;
  std::string_view account_id;
  std::int64_t dizoz_server_id = 0;
  std::optional<std::string_view> organization_slug;
  std::optional<std::string_view> organization_name;
  std::string_view name;
  std::optional<std::string_view> ip_address;
  std::optional<std::string_view> private_ip_address;
  std::optional<std::string_view> provider;
  std::optional<std::string_view> region;
  std::optional<std::string_view> size;
  std::optional<std::string_view> server_type;
  std::optional<std::string_view> ubuntu_version;
  std::optional<std::string_view> php_version;
  std::optional<std::string_view> database_type;
  std::optional<std::int64_t> ssh_port;
  std::optional<bool> is_ready;
  std::optional<bool> revoked;
  std::optional<std::string_view> dizoz_connection_status;
  std::optional<std::string_view> dizoz_created_at;
  std::string_view tags_json;
  std::string_view sites_json;
  std::string_view dizoz_state;
  std::optional<std::string_view> missing_since;
  std::string_view first_synced_at;
  std::string_view last_synced_at;
};

ServerRowView read_server_row_view(Row& row);

// Every text of the row that is present, in one fixed order, as on_text(std::string_view&), which
// may point it elsewhere (at a copy).
template <typename OnText>
void each_server_row_text(ServerRowView& r, OnText&& on_text) {
  const auto optional = [&](std::optional<std::string_view>& text) {
    if (text) on_text(*text);
  };
  on_text(r.id);
  on_text(r.account_id);
  optional(r.organization_slug);
  optional(r.organization_name);
  on_text(r.name);
  optional(r.ip_address);
  optional(r.private_ip_address);
  optional(r.provider);
  optional(r.region);
  optional(r.size);
  optional(r.server_type);
  optional(r.ubuntu_version);
  optional(r.php_version);
  optional(r.database_type);
  optional(r.dizoz_connection_status);
  optional(r.dizoz_created_at);
  on_text(r.tags_json);
  on_text(r.sites_json);
  on_text(r.dizoz_state);
  optional(r.missing_since);
  on_text(r.first_synced_at);
  on_text(r.last_synced_at);
}

// A ServerRowView that owns a copy of its texts, for rows compared after their statement has
// moved on. Moving it keeps every view valid.
class ServerRowCopy {
 public:
  explicit ServerRowCopy(const ServerRowView& row);
  const ServerRowView& view() const { return view_; }

 private:
  std::unique_ptr<char[]> texts_;
  ServerRowView view_;
};
// Reads SERVER_COLUMNS from the start of the row.
Server read_server_row(Row& row);
// The row's server, its texts copied and its tags and sites decoded.
Server server_of_row(const ServerRowView& v);

// Prepares a statement with exactly one parameter and binds `text` to it (an empty text stays text).
Result<Statement> query_with_text_param(Connection& c, std::string_view sql, std::string_view text);
// Steps a bound query that selects SERVER_COLUMNS; fails whole on the first bad row. Room for
// `expected_rows` is made at once.
Result<std::vector<Server>> collect_server_rows(Statement& query, std::size_t expected_rows = 0);

// Every server, active, missing and archived alike, in SQLite's order.
Result<std::vector<Server>> fetch_all_servers(Connection& c);
Result<std::vector<Server>> fetch_account_servers(Connection& c, std::string_view account_id);
// The ids of the servers whose state is "active", all of them or one account's, in the order
// fetch_all_servers and fetch_account_servers give them.
Result<std::vector<std::string>> fetch_active_server_ids(Connection& c);
Result<std::vector<std::string>> fetch_active_account_server_ids(Connection& c, std::string_view account_id);
// The rows of fetch_account_servers one at a time, for a caller that keeps little of each:
// `on_row(const ServerRowView&)` sees only rows that read without a fault; the first fault fails
// the whole call, as there.
template <typename OnRow>
Result<void> each_account_server_row(Connection& c, std::string_view account_id, OnRow&& on_row);

// The user's stored overrides: (service key, expectation word) ordered by key bytes.
Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Connection& c,
                                                                                    std::string_view server_id);
Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Database& db,
                                                                                    std::string_view server_id);

Result<bool> server_exists(Connection& c, std::string_view server_id);
// Sets dizoz_state alone; the number of rows changed (0 when no server has the id).
Result<std::int64_t> update_server_state(Connection& c, std::string_view server_id, DizozState state);
// Deletes the server row and, through the foreign keys, its SSH settings, samples, errors and
// expectations; an id without a server is no error.
Result<void> delete_server(Connection& c, std::string_view server_id);
// One row per server and key: inserted, or its expectation and time replaced.
Result<void> upsert_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key,
                                        std::string_view expectation, std::string_view updated_at);
// No row to delete is no error.
Result<void> delete_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key);

std::string_view account_servers_query();
std::string_view account_server_sites_query();

// Runs `query_text` for one account and hands each row, as `read_row` reads it, to `on_row`; a row
// that does not read stops the walk with its fault.
template <typename ReadRow, typename OnRow>
Result<void> each_account_row(Connection& c, std::string_view query_text, std::string_view account_id,
                              ReadRow&& read_row, OnRow&& on_row) {
  auto query = CVN_TRY(query_with_text_param(c, query_text, account_id));
  while (true) {
    if (!CVN_TRY(query.step())) return {};
    Row row = query.row();
    const auto read = read_row(row);
    if (auto fault = query.take_row_error()) return fail(std::move(*fault));
    std::apply(on_row, read);
  }
}

template <typename OnRow>
Result<void> each_account_server_row(Connection& c, std::string_view account_id, OnRow&& on_row) {
  return each_account_row(
      c, account_servers_query(), account_id, [](Row& row) { return std::tuple(read_server_row_view(row)); }, on_row);
}

// The Dizoz id and stored sites text of each of the account's servers, checked as the full
// reader checks those two columns; `on_row(std::int64_t, std::string_view)`, the text valid until
// the next row. The other columns are neither read nor checked.
template <typename OnRow>
Result<void> each_account_server_sites(Connection& c, std::string_view account_id, OnRow&& on_row) {
  return each_account_row(
      c, account_server_sites_query(), account_id, [](Row& row) { return std::tuple(row.i64(0), row.text_view(1)); },
      on_row);
}

}  // namespace corvane
