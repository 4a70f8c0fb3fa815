/*
 * Finds the OpenSSH programs and the folders that go with them; create() fills the whole set in
 * one go, looking each program up with find_ssh_tool().
 */
#include "ssh/ssh_tools.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "util/utf8.h"

namespace corvane {

std::string find_ssh_tool(const std::string& name) {
  constexpr std::array<std::string_view, 3> kDirectories = {"/usr/bin", "/opt/homebrew/bin", "/usr/local/bin"};
  for (const std::string_view directory : kDirectories) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    std::error_code error;
    // With the error code, a missing directory or file counts as no match and does not throw.
    if (std::filesystem::is_regular_file(candidate, error)) return to_valid_utf8(candidate.native());
  }
  return name;
}

SshTools SshTools::create(std::filesystem::path known_hosts_path) {
  SshTools tools;
  tools.ssh = find_ssh_tool("ssh");
  tools.ssh_keygen = find_ssh_tool("ssh-keygen");
  tools.ssh_keyscan = find_ssh_tool("ssh-keyscan");
  tools.known_hosts = std::move(known_hosts_path);
  // Uses tools.known_hosts because the parameter has been moved from: "/data/known_hosts" gives
  // "/data/ssh-logs".
  tools.session_logs = tools.known_hosts.parent_path() / "ssh-logs";
  tools.home = find_home_directory();
  tools.ssh_home = find_password_home();
  if (!tools.ssh_home) tools.ssh_home = tools.home;
  return tools;
}

}  // namespace corvane
