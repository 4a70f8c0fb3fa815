/*
 * Maps connectivity states to their stored words and back through one table, whose words stand in
 * enumerator order, so writing and parsing agree.
 */
#include "records/connectivity_state.h"

#include "util/word_table.h"

namespace corvane {

namespace {
constexpr auto kWords =
    word_table<ConnectivityState>("not_configured", "configured_untested", "connected", "authentication_failed",
                                  "host_key_unknown", "host_key_mismatch", "unreachable", "timed_out", "proxy_failure",
                                  "dns_failure", "unsupported_configuration", "error");
// The last word must belong to the last enumerator, so a state inserted without its word fails the
// build.
static_assert(kWords.ends_with(ConnectivityState::error));
}  // namespace

std::string_view connectivity_state_word(ConnectivityState state) { return kWords.word(state); }

ConnectivityState parse_connectivity_state(std::string_view word) {
  // "Connected" with a capital matches no word and gives configured_untested.
  return kWords.parse(word).value_or(ConnectivityState::configured_untested);
}

void write_connectivity_state_field(JsonWriter& w, std::string_view key, ConnectivityState state) {
  write_string_field(w, key, connectivity_state_word(state));
}

}  // namespace corvane
