#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "persistence/db.h"
#include "records/connectivity_state.h"
#include "util/json_writer.h"

namespace corvane {

// A server's SSH settings, resolved through its connection profile when its mode is "profile".
struct SshConfig {
  std::string server_id;
  std::string mode;  // alias, manual, profile
  std::optional<std::string> profile_alias;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;  // a path, never key contents
  bool use_agent = true;
  std::optional<std::string> jump_host;
  std::optional<std::string> match_confidence;
  ConnectivityState connectivity_state = ConnectivityState::configured_untested;
  std::optional<std::string> last_test_at;
  std::optional<std::int64_t> last_test_latency_ms;
  std::optional<std::string> last_test_error;
  std::string host_key_state;  // unknown, trusted, untrusted, mismatch: kept as stored
  std::optional<std::string> host_key_fingerprint;
  std::string updated_at;
  std::optional<std::string> connection_profile_id;
  std::optional<std::string> connection_profile_name;

  bool operator==(const SshConfig&) const = default;
};

// What a save writes, unchecked (validation belongs to the commands).
struct SshConfigUpsert {
  std::string server_id;
  std::string mode;
  std::optional<std::string> profile_alias;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;
  bool use_agent = true;
  std::optional<std::string> jump_host;
  std::optional<std::string> match_confidence;
  std::optional<std::string> connection_profile_id;
};

// The resolving query without a condition; settings whose server row is gone never appear.
extern const std::string_view kSshConfigQuery;

SshConfig read_ssh_config_row(Row& row);

Result<std::optional<SshConfig>> fetch_ssh_config(Connection& c, std::string_view server_id);

// Creates or replaces the settings; a replacement keeps created_at and resets the connectivity
// state, the test fields and the host-key state.
Result<void> upsert_ssh_config(Connection& c, const SshConfigUpsert& config);

// Stores a test or check result; an absent host-key word keeps the stored one, an absent error
// clears the stored one. No settings row: nothing changes.
Result<void> record_connectivity_result(Connection& c, std::string_view server_id, ConnectivityState state,
                                        std::optional<std::int64_t> latency_ms,
                                        const std::optional<std::string>& error,
                                        const std::optional<std::string>& host_key_state);

void write_ssh_config(JsonWriter& w, const SshConfig& config);

}  // namespace corvane
