#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/connectivity_state.h"
#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// How a server's SSH settings name the target: an ssh_config alias, fields of their own, or a
// shared connection profile.
enum class SshMode { alias, manual, profile };
inline constexpr auto kSshModeWords = word_table<SshMode>("alias", "manual", "profile");
static_assert(kSshModeWords.ends_with(SshMode::profile));
// As stored: another word in the column is kept and sent back as it is, and reads like manual.
using StoredSshMode = StoredWord<SshMode, kSshModeWords>;

// How saved settings were chosen: a suggested match's confidence, or by hand.
enum class MatchConfidence { high, medium, low, manual };
inline constexpr auto kMatchConfidenceWords = word_table<MatchConfidence>("high", "medium", "low", "manual");
static_assert(kMatchConfidenceWords.ends_with(MatchConfidence::manual));
// As stored: another word in the column is kept and sent back as it is.
using StoredMatchConfidence = StoredWord<MatchConfidence, kMatchConfidenceWords>;

// What the last test or check learnt of the server's host key.
enum class HostKeyState { unknown, trusted, untrusted, mismatch };
inline constexpr auto kHostKeyStateWords = word_table<HostKeyState>("unknown", "trusted", "untrusted", "mismatch");
static_assert(kHostKeyStateWords.ends_with(HostKeyState::mismatch));
// As stored: another word in the column is kept and sent back as it is.
using StoredHostKeyState = StoredWord<HostKeyState, kHostKeyStateWords>;

// A server's SSH settings, resolved through its connection profile when its mode is profile.
struct SshConfig {
  std::string server_id;
  StoredSshMode mode;
  std::optional<std::string> profile_alias;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;  // a path, never key contents
  bool use_agent = true;
  std::optional<std::string> jump_host;
  std::optional<StoredMatchConfidence> match_confidence;
  ConnectivityState connectivity_state = ConnectivityState::configured_untested;
  std::optional<std::string> last_test_at;
  std::optional<std::int64_t> last_test_latency_ms;
  std::optional<std::string> last_test_error;
  StoredHostKeyState host_key_state;
  std::optional<std::string> host_key_fingerprint;
  std::string updated_at;
  std::optional<std::string> connection_profile_id;
  std::optional<std::string> connection_profile_name;

  bool operator==(const SshConfig&) const = default;
};

// What a save writes, unchecked (validation belongs to the commands).
struct SshConfigUpsert {
  std::string server_id;
  SshMode mode = SshMode::manual;
  std::optional<std::string> profile_alias;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> identity_file;
  bool use_agent = true;
  std::optional<std::string> jump_host;
  std::optional<MatchConfidence> match_confidence;
  std::optional<std::string> connection_profile_id;
};

void write_ssh_config(JsonWriter& w, const SshConfig& config);

}  // namespace corvane
