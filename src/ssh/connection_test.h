#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "persistence/db.h"
#include "records/connectivity_state.h"
#include "records/ssh_settings.h"
#include "ssh/command_runner.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/ssh_tools.h"
#include "util/json_writer.h"

namespace corvane {

// The answer to "can the program reach and log in to this server?".
struct SshTestResult {
  ConnectivityState state = ConnectivityState::error;
  bool ok = false;
  std::optional<std::int64_t> latency_ms;  // only on success
  std::string message;
  std::optional<std::string> hint;    // classified ssh failures only
  std::optional<std::string> detail;  // cleaned ssh standard error, when any is left
  std::optional<EffectiveSshConfig> effective;

  bool operator==(const SshTestResult&) const = default;
};

// A target that could not be resolved: unsupported_configuration for a refused stored value,
// error for anything else, with the error's message.
SshTestResult unresolved_test_result(const AppError& error);

// Runs `ssh ... -- destination true` with no input for the connect timeout plus 5 seconds under a
// token of its own, with ssh's own log in a file of the program's, and reads the outcome.
SshTestResult run_connection_test(const SshService& ssh, const ResolvedSshTarget& resolved);

// The host-key state a test outcome records, none where it leaves the stored one.
std::optional<HostKeyState> host_key_state_after_test(ConnectivityState state);

// Records the outcome on the server's settings in one database step.
Result<void> store_ssh_test_result(Database& db, std::string_view server_id, const SshTestResult& result);

// state, ok, latencyMs, message, hint, detail, effective.
void write_ssh_test_result(JsonWriter& w, const SshTestResult& result);

}  // namespace corvane
