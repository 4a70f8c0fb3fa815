#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// Standard output of a command run by /bin/sh, read to its end.
std::string run_command(const std::string& command);

// Writes `content` and makes the file executable for everyone.
void write_executable(const std::filesystem::path& path, const std::string& content);

// Whether this test may bind-mount inside a private mount namespace (root with unshare -m).
bool can_use_mount_namespaces();

}  // namespace corvane::testing
