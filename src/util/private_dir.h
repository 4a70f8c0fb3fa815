#pragma once

#include <expected>
#include <filesystem>

namespace corvane {

// mkdir -p where every folder made here is private to the owner (0700); folders that exist are
// left as they are. Fails with the errno of the step that failed, EEXIST when `dir` exists but is
// no folder.
std::expected<void, int> create_private_directories(const std::filesystem::path& dir);

}  // namespace corvane
