/*
 * Stores the SSH settings of servers, one row per server, and reads them back resolved. In
 * 'profile' mode the host, port, user name, identity file and jump host come from the linked
 * connection profile and the server row; in other modes they come from the settings row itself.
 * Saving through upsert_ssh_config puts the row into an untested state, and
 * record_connectivity_result later fills in what a test found.
 */
#include "persistence/repositories/ssh_config.h"

#include "util/time.h"

namespace corvane {

// The inner join needs a server, but the left join keeps a row without a connection profile. In
// 'profile' mode such a row still gets s.ip_address and s.ssh_port, while user name, identity file
// and jump host are NULL. Example: mode 'profile', p.port NULL, s.ssh_port 2222 and c.port 22
// resolve to port 2222, because c.port is not consulted in that mode.
const std::string_view kSshConfigQuery =
    "SELECT c.server_id, c.mode, c.profile_alias, "
    "CASE WHEN c.mode = 'profile' THEN "
    "(CASE WHEN p.address = 'private' THEN s.private_ip_address ELSE s.ip_address END) ELSE c.host END, "
    "CASE WHEN c.mode = 'profile' THEN COALESCE(p.port, s.ssh_port) ELSE c.port END, "
    "CASE WHEN c.mode = 'profile' THEN p.username ELSE c.username END, "
    "CASE WHEN c.mode = 'profile' THEN p.identity_file ELSE c.identity_file END, "
    "c.use_agent, "
    "CASE WHEN c.mode = 'profile' THEN p.jump_host ELSE c.jump_host END, "
    "c.match_confidence, c.connectivity_state, c.last_test_at, c.last_test_latency_ms, c.last_test_error, "
    "c.host_key_state, c.host_key_fingerprint, c.updated_at, c.connection_profile_id, p.name "
    "FROM server_ssh_config c "
    "JOIN servers s ON s.id = c.server_id "
    "LEFT JOIN connection_profiles p ON p.id = c.connection_profile_id";

// Reads by position, 0 to 18, in the order of the SELECT list of kSshConfigQuery. A column added
// or moved there must be matched here, or values land in the wrong fields.
SshConfig read_ssh_config_row(Row& row) {
  SshConfig config;
  config.server_id = row.text(0);
  config.mode = StoredSshMode(row.text_view(1));
  config.profile_alias = row.opt_text(2);
  config.host = row.opt_text(3);
  config.port = row.opt_i64(4);
  config.username = row.opt_text(5);
  config.identity_file = row.opt_text(6);
  config.use_agent = row.flag(7);
  config.jump_host = row.opt_text(8);
  if (const auto confidence = row.opt_text_view(9)) config.match_confidence = StoredMatchConfidence(*confidence);
  config.connectivity_state = parse_connectivity_state(row.text(10));
  config.last_test_at = row.opt_text(11);
  config.last_test_latency_ms = row.opt_i64(12);
  config.last_test_error = row.opt_text(13);
  config.host_key_state = StoredHostKeyState(row.text_view(14));
  config.host_key_fingerprint = row.opt_text(15);
  config.updated_at = row.text(16);
  config.connection_profile_id = row.opt_text(17);
  config.connection_profile_name = row.opt_text(18);
  return config;
}

Result<std::optional<SshConfig>> fetch_ssh_config(Connection& c, std::string_view server_id) {
  // The condition can simply be appended because the shared query ends with its last join; the
  // leading space keeps WHERE apart from it.
  return c.query_optional(std::string(kSshConfigQuery) + " WHERE c.server_id = ?1", read_ssh_config_row, server_id);
}

// The time bound as ?11 fills both created_at and updated_at of a new row, so they start out
// equal. On conflict the test result and host-key columns are cleared because they describe the
// connection values being replaced.
Result<void> upsert_ssh_config(Connection& c, const SshConfigUpsert& u) {
  CVN_TRY(c.execute(
      "INSERT INTO server_ssh_config (server_id, mode, profile_alias, host, port, username, identity_file, "
      "use_agent, jump_host, match_confidence, connectivity_state, host_key_state, created_at, updated_at, "
      "connection_profile_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'configured_untested', 'unknown', ?11, ?11, ?12) "
      "ON CONFLICT(server_id) DO UPDATE SET mode = excluded.mode, profile_alias = excluded.profile_alias, "
      "host = excluded.host, port = excluded.port, username = excluded.username, "
      "identity_file = excluded.identity_file, use_agent = excluded.use_agent, jump_host = excluded.jump_host, "
      "match_confidence = excluded.match_confidence, connection_profile_id = excluded.connection_profile_id, "
      "connectivity_state = 'configured_untested', last_test_at = NULL, last_test_latency_ms = NULL, "
      "last_test_error = NULL, host_key_state = 'unknown', host_key_fingerprint = NULL, "
      "updated_at = excluded.updated_at",
      u.server_id, kSshModeWords.word(u.mode), u.profile_alias, u.host, u.port, u.username, u.identity_file,
      u.use_agent, u.jump_host,
      u.match_confidence.transform([](MatchConfidence m) { return kMatchConfidenceWords.word(m); }), now_rfc3339(),
      u.connection_profile_id));
  return {};
}

// An absent latency overwrites the stored one with NULL, so a test without a figure does not show
// the earlier one. The time ?3 serves as both last_test_at and updated_at. The stored fingerprint
// is not touched here, even when the host-key state changes.
Result<void> record_connectivity_result(Connection& c, std::string_view server_id, ConnectivityState state,
                                        std::optional<std::int64_t> latency_ms, const std::optional<std::string>& error,
                                        std::optional<HostKeyState> host_key_state) {
  CVN_TRY(
      c.execute("UPDATE server_ssh_config SET connectivity_state = ?2, last_test_at = ?3, last_test_latency_ms = ?4, "
                "last_test_error = ?5, host_key_state = COALESCE(?6, host_key_state), updated_at = ?3 "
                "WHERE server_id = ?1",
                server_id, connectivity_state_word(state), now_rfc3339(), latency_ms, error,
                host_key_state.transform([](HostKeyState s) { return kHostKeyStateWords.word(s); })));
  return {};
}

}  // namespace corvane
