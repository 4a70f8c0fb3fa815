#include "ssh/ssh_command_line.h"

#include <algorithm>

namespace corvane {

namespace {

std::uint32_t clamp_connect_timeout(std::uint32_t seconds) { return std::clamp<std::uint32_t>(seconds, 1, 60); }

bool has_double_quote(const std::string& text) { return text.find('"') != std::string::npos; }

}  // namespace

std::string quoted_known_hosts_path(const std::string& path) {
  // ssh expands "%" tokens in this option (and aborts on unknown ones): a literal "%" is "%%".
  std::string quoted = "\"";
  for (const char c : path) {
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return quoted + "\"";
}

std::vector<std::string> build_ssh_args(const SshTarget& target, const SshArgOptions& options,
                                        std::span<const std::string> remote_words) {
  std::vector<std::string> args = {
      "-T",
      "-o",
      "BatchMode=yes",
      "-o",
      "StrictHostKeyChecking=yes",
      "-o",
      "UpdateHostKeys=no",
      // Otherwise ssh appends the server's address with its key to the user's known_hosts.
      "-o",
      "CheckHostIP=no",
      "-o",
      "ConnectTimeout=" + std::to_string(clamp_connect_timeout(options.connect_timeout_secs)),
      "-o",
      "ServerAliveInterval=5",
      "-o",
      "ServerAliveCountMax=2",
      "-o",
      "ForwardAgent=no",
      "-o",
      "ForwardX11=no",
      "-o",
      "ClearAllForwardings=yes",
      "-o",
      "PermitLocalCommand=no",
      "-o",
      "RequestTTY=no",
      "-o",
      "ControlMaster=no",
      // Without it a master connection of the user's own ControlPath is still reused, and that
      // skips the host-key check against the program's file.
      "-o",
      "ControlPath=none",
      // A key read from a file would otherwise be left behind in the user's agent.
      "-o",
      "AddKeysToAgent=no",
  };
  if (options.session_log) args.insert(args.end(), {"-o", "LogLevel=VERBOSE", "-E", *options.session_log});
  if (options.app_known_hosts && !has_double_quote(*options.app_known_hosts)) {
    std::string files;
    for (const std::string& path : options.user_known_hosts) {
      if (has_double_quote(path)) continue;
      files += quoted_known_hosts_path(path) + " ";
    }
    files += quoted_known_hosts_path(*options.app_known_hosts);
    args.insert(args.end(), {"-o", "UserKnownHostsFile=" + files});
  }
  const std::vector<std::string> target_args = append_target_args(target);
  args.insert(args.end(), target_args.begin(), target_args.end());
  args.push_back("--");
  args.push_back(target.destination());
  args.insert(args.end(), remote_words.begin(), remote_words.end());
  return args;
}

}  // namespace corvane
