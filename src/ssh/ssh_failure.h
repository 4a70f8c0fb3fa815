#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/connectivity_state.h"

namespace corvane {

// What went wrong in an ssh run: the pattern rows in match order, then the three fallbacks.
enum class SshFailureKind {
  host_key_mismatch,
  host_key_revoked,
  host_key_unknown,
  authentication_failed,
  dns_failure,
  proxy_failure,
  unsupported_configuration,
  timed_out,
  connection_refused,
  unreachable,
  connection_closed,
  command_timed_out,
  ssh_error,
  remote_error,
};

// The word a kind is stored as.
std::string_view ssh_failure_kind_word(SshFailureKind kind);

// A failed ssh run as the user sees it: what went wrong, what to do, its kind, and the
// connectivity state to record.
struct SshFailure {
  std::string message;
  std::string hint;
  SshFailureKind kind = SshFailureKind::ssh_error;
  ConnectivityState state = ConnectivityState::error;
  bool operator==(const SshFailure&) const = default;
};

SshFailure make_ssh_failure(std::string_view message, std::string_view hint, SshFailureKind kind,
                            ConnectivityState state);

// Ordered, case-insensitive patterns over standard error (decoded, not cleaned), then three
// fallbacks: command time-out, ssh's own error (exit 255), remote error.
SshFailure classify_ssh_failure(std::string_view stderr_text, std::optional<std::int32_t> exit_code, bool timed_out,
                                bool had_output);

// Once ssh has logged in, what failed is the session, never the login: the time budget ending is
// the command's time-out, ssh's own keep-alive giving up (in its log after the login) the
// connection's, exit 255 ssh's error, anything else the remote command's. What the server and the
// remote command printed plays no part.
SshFailure classify_ssh_failure_after_login(std::string_view ssh_log_after_login, std::optional<std::int32_t> exit_code,
                                            bool timed_out);

}  // namespace corvane
