#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvane {

// A terminal application that can open SSH sessions.
struct TerminalApp {
  std::string_view id;    // what the preferredTerminal setting holds
  std::string_view name;  // what the interface shows
};

// The known terminal applications, in the order the interface lists them.
std::span<const TerminalApp> terminal_catalogue();

// The entry whose id equals `id` exactly (letter case included).
std::optional<TerminalApp> find_terminal_app(std::string_view id);

}  // namespace corvane
