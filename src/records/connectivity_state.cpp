#include "records/connectivity_state.h"

#include <array>

namespace corvane {

namespace {
constexpr std::array<std::string_view, 12> kWords = {
    "not_configured",
    "configured_untested",
    "connected",
    "authentication_failed",
    "host_key_unknown",
    "host_key_mismatch",
    "unreachable",
    "timed_out",
    "proxy_failure",
    "dns_failure",
    "unsupported_configuration",
    "error",
};
}  // namespace

std::string_view connectivity_state_word(ConnectivityState state) { return kWords.at(static_cast<std::size_t>(state)); }

ConnectivityState parse_connectivity_state(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<ConnectivityState>(i);
  }
  return ConnectivityState::configured_untested;
}

void write_connectivity_state_field(JsonWriter& w, std::string_view key, ConnectivityState state) {
  write_string_field(w, key, connectivity_state_word(state));
}

}  // namespace corvane
