#pragma once

#include <filesystem>
#include <optional>

namespace corvane {

// HOME when it is an absolute path, else the home directory of the user's password entry.
std::optional<std::filesystem::path> find_home_directory();

// The home directory of the user's password entry, whatever HOME says.
std::optional<std::filesystem::path> find_password_home();

}  // namespace corvane
