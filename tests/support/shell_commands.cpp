/*
 * Runs shell commands and prepares executables for tests; the mount check judges by the output of
 * run_command.
 */
#include "support/shell_commands.h"

#include <unistd.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace corvane::testing {

std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  // A command that could not be started gives the same empty result as one that printed nothing.
  if (!pipe) return {};
  std::string out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

void write_executable(const std::filesystem::path& path, const std::string& content) {
  write_file(path, content);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

bool can_use_mount_namespaces() {
  // Being root is not enough where a container forbids mounts, so a harmless bind mount is tried;
  // "ok" is printed only if it worked.
  return ::geteuid() == 0 &&
         run_command("unshare -mu sh -c 'mount --bind /dev/null /dev/null && echo ok' 2>/dev/null") == "ok\n";
}

}  // namespace corvane::testing
