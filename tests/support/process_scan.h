#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace corvane::testing {

// The ssh processes now running with "-p PORT", not counting the short-lived `ssh -G` that
// resolves a configuration first. Processes that end during the scan are skipped.
std::vector<pid_t> ssh_processes_for_port(std::uint16_t port);

}  // namespace corvane::testing
