#pragma once

#include <string_view>

#include "util/json_writer.h"

namespace corvane {

// How reaching a server over SSH last went; stored and compared as its word.
enum class ConnectivityState {
  not_configured,
  configured_untested,
  connected,
  authentication_failed,
  host_key_unknown,
  host_key_mismatch,
  unreachable,
  timed_out,
  proxy_failure,
  dns_failure,
  unsupported_configuration,
  error,
};

std::string_view connectivity_state_word(ConnectivityState state);
// Exact, case-sensitive; any other text reads as configured_untested.
ConnectivityState parse_connectivity_state(std::string_view word);
void write_connectivity_state_field(JsonWriter& w, std::string_view key, ConnectivityState state);

}  // namespace corvane
