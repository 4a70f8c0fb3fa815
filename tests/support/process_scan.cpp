#include "support/process_scan.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace corvane::testing {

std::vector<pid_t> ssh_processes_for_port(std::uint16_t port) {
  const std::string marker = " -p " + std::to_string(port) + " ";
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read leaves an empty or cut command line, never an error.
    std::string cmdline = read_file(entry->path() / "cmdline");
    std::ranges::replace(cmdline, '\0', ' ');
    if (cmdline.starts_with("/usr/bin/ssh ") && cmdline.find(" -G ") == std::string::npos &&
        cmdline.find(marker) != std::string::npos) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

}  // namespace corvane::testing
