#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane {

// A command whose name starts with this is the shell's own; any other goes to the program's commands.
inline constexpr std::string_view kShellCommandPrefix = "shell:";

// The key for one run of the program, in hexadecimal, that the injected script sends with every message.
std::expected<std::string, std::string> new_bridge_key();

}  // namespace corvane
