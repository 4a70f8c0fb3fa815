#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Reads SERVER_COLUMNS from the start of the row.
Server read_server_row(Row& row);

// Prepares a statement with exactly one parameter and binds `text` to it (an empty text stays text).
Result<Statement> query_with_text_param(Connection& c, std::string_view sql, std::string_view text);
// Steps a bound query that selects SERVER_COLUMNS; fails whole on the first bad row. Room for
// `expected_rows` is made at once.
Result<std::vector<Server>> collect_server_rows(Statement& query, std::size_t expected_rows = 0);

// Every server, active, missing and archived alike, in SQLite's order.
Result<std::vector<Server>> fetch_all_servers(Connection& c);
Result<std::vector<Server>> fetch_account_servers(Connection& c, std::string_view account_id);

// The user's stored overrides: (service key, expectation word) ordered by key bytes.
Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Connection& c,
                                                                                    std::string_view server_id);
Result<std::vector<std::pair<std::string, std::string>>> fetch_service_expectations(Database& db,
                                                                                    std::string_view server_id);

// Sets dizoz_state alone; the number of rows changed (0 when no server has the id).
Result<std::int64_t> update_server_state(Connection& c, std::string_view server_id, std::string_view state);
// Deletes the server row and, through the foreign keys, its SSH settings, samples, errors and
// expectations; an id without a server is no error.
Result<void> delete_server(Connection& c, std::string_view server_id);
// One row per server and key: inserted, or its expectation and time replaced.
Result<void> upsert_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key,
                                        std::string_view expectation, std::string_view updated_at);
// No row to delete is no error.
Result<void> delete_service_expectation(Connection& c, std::string_view server_id, std::string_view service_key);

}  // namespace corvane
