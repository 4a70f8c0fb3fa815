#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ssh/command_runner.h"
#include "ssh/ssh_target.h"
#include "util/json_writer.h"

namespace corvane {

// What `ssh -G` reported for a target, with nothing filled in by the program. Paths stay as
// OpenSSH printed them.
struct EffectiveSshConfig {
  std::optional<std::string> hostname;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::vector<std::string> identity_files;
  std::optional<bool> identities_only;
  std::optional<std::string> proxy_jump;
  bool has_proxy_command = false;
  std::optional<std::string> identity_agent;
  std::vector<std::string> user_known_hosts;
  std::vector<std::string> global_known_hosts;
  std::optional<std::string> host_key_alias;

  bool operator==(const EffectiveSshConfig&) const = default;
};

// Runs `ssh -G`, the target's own arguments, "--" and the destination (5 seconds, no input, a
// token nobody cancels) and reads what it prints. Kind ssh when ssh cannot start or fails.
Result<EffectiveSshConfig> resolve_effective_ssh_config(const CommandRunner& runner, const std::string& ssh_path,
                                                        const SshTarget& target);

// Reads "key value" lines: keys lower-cased, values trimmed; the last value of a key wins, except
// identity files, which accumulate.
EffectiveSshConfig parse_effective_ssh_config(std::string_view output);

// The words of a text separated by runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);

// Writes the key "effective" and the record, or null when there is none.
void write_effective_ssh_config(JsonWriter& w, const std::optional<EffectiveSshConfig>& config);

}  // namespace corvane
