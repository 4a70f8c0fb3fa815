#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvane {

// Appends `text` to the program's own known-hosts file, creating it (0600) and its folder (0700)
// when missing. Refuses a link or anything but a regular file of this user; keeps the file at
// 0600; holds an exclusive lock for the append; starts on a new line when the file lacks a final
// one; flushes to disk. Never rewrites what is there.
Result<void> append_known_hosts_text(const std::filesystem::path& file, std::string_view text);

}  // namespace corvane
