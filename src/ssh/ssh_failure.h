#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/connectivity_state.h"

namespace corvane {

// A failed ssh run as the user sees it: what went wrong, what to do, a fixed kind word that
// callers store and compare, and the connectivity state to record.
struct SshFailure {
  std::string message;
  std::string hint;
  std::string kind;
  ConnectivityState state = ConnectivityState::error;
  bool operator==(const SshFailure&) const = default;
};

SshFailure make_ssh_failure(std::string_view message, std::string_view hint, std::string_view kind,
                            ConnectivityState state);

// Ordered, case-insensitive patterns over standard error (decoded, not cleaned), then three
// fallbacks: command time-out, ssh's own error (exit 255), remote error.
SshFailure classify_ssh_failure(std::string_view stderr_text, std::optional<std::int32_t> exit_code, bool timed_out,
                                bool had_output);

}  // namespace corvane
