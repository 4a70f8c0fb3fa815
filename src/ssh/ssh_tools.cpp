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
    if (std::filesystem::is_regular_file(candidate, error)) return to_valid_utf8(candidate.native());
  }
  return name;
}

std::optional<std::filesystem::path> find_home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

SshTools SshTools::create(std::filesystem::path known_hosts_path) {
  SshTools tools;
  tools.ssh = find_ssh_tool("ssh");
  tools.ssh_keygen = find_ssh_tool("ssh-keygen");
  tools.ssh_keyscan = find_ssh_tool("ssh-keyscan");
  tools.known_hosts = std::move(known_hosts_path);
  tools.home = find_home_directory();
  return tools;
}

}  // namespace corvane
