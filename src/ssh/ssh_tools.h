#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/home_dir.h"

namespace corvane {

// The first regular file (links followed) named `name` in /usr/bin, /opt/homebrew/bin or
// /usr/local/bin; else the bare name, for the process start to find in PATH.
std::string find_ssh_tool(const std::string& name);

// The OpenSSH programs, the program's own known-hosts file and the user's home directory,
// found once at start-up and shared read-only.
struct SshTools {
  std::string ssh;
  std::string ssh_keygen;
  std::string ssh_keyscan;
  std::filesystem::path known_hosts;
  std::optional<std::filesystem::path> home;
  // Where ssh reads ~/.ssh/config from and what its "~" stands for: the password database's
  // home, which ssh takes whatever HOME says; `home` when there is no entry.
  std::optional<std::filesystem::path> ssh_home;
  // The program's private folder for ssh's own logs of its runs: beside the known-hosts file.
  std::filesystem::path session_logs;

  static SshTools create(std::filesystem::path known_hosts_path);
};

}  // namespace corvane
