#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "persistence/db.h"
#include "records/connectivity_state.h"
#include "records/ssh_settings.h"
#include "util/json_writer.h"

namespace corvane {

// The resolving query without a condition; settings whose server row is gone never appear.
extern const std::string_view kSshConfigQuery;

SshConfig read_ssh_config_row(Row& row);

Result<std::optional<SshConfig>> fetch_ssh_config(Connection& c, std::string_view server_id);

// Creates or replaces the settings; a replacement keeps created_at and resets the connectivity
// state, the test fields and the host-key state.
Result<void> upsert_ssh_config(Connection& c, const SshConfigUpsert& config);

// Stores a test or check result; an absent host-key state keeps the stored one, an absent error
// clears the stored one. No settings row: nothing changes.
Result<void> record_connectivity_result(Connection& c, std::string_view server_id, ConnectivityState state,
                                        std::optional<std::int64_t> latency_ms, const std::optional<std::string>& error,
                                        std::optional<HostKeyState> host_key_state);

}  // namespace corvane
