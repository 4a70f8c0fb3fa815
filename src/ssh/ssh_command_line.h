#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ssh/ssh_target.h"

namespace corvane {

// What the fixed ssh command line needs beside the target.
struct SshArgOptions {
  std::vector<std::string> user_known_hosts;   // as ssh -G reported them, in order
  std::optional<std::string> app_known_hosts;  // the program's own known-hosts file
  std::uint32_t connect_timeout_secs = 0;
  // A file of the program's for ssh's own log ("-E"), at LogLevel=VERBOSE, which tells whether
  // the login succeeded; standard error then holds only what the server and the remote command
  // printed.
  std::optional<std::string> session_log = std::nullopt;
  bool operator==(const SshArgOptions&) const = default;
};

// One path as a UserKnownHostsFile value takes it: in double quotes, "%" doubled. The path must
// hold no double quote.
std::string quoted_known_hosts_path(const std::string& path);

// The full argument list of every non-interactive ssh of the program: batch mode, strict host-key
// checking against the user's files plus the program's own, no forwarding, no terminal, no
// connection sharing, nothing written to the user's files or agent, the clamped connect timeout,
// the target, "--", the destination and the remote words.
std::vector<std::string> build_ssh_args(const SshTarget& target, const SshArgOptions& options,
                                        std::span<const std::string> remote_words);

}  // namespace corvane
