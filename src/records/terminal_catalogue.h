#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvane {

// How an application is handed the session.
enum class TerminalLaunch {
  OpenScript,  // the flag, then the path of a session script
  ExecFlag,    // the flag, then the ssh program and its arguments
  Kitty,       // the ssh program and its arguments
  WezTerm,     // "start", "--", the ssh program and its arguments
};

// One program that can stand for an application, with the flag that precedes what it runs.
struct TerminalExecutable {
  std::string_view name;
  std::string_view flag;  // empty for the kinds without one
};

// A terminal application that can open SSH sessions.
struct TerminalApp {
  std::string_view id;    // what the preferredTerminal setting holds
  std::string_view name;  // what the interface shows
  TerminalLaunch launch = TerminalLaunch::OpenScript;
  // Tried in order; none means the application does not exist on this system.
  std::span<const TerminalExecutable> executables;
};

// The known terminal applications, in the order the interface lists them.
std::span<const TerminalApp> terminal_catalogue();

// The entry whose id equals `id` exactly (letter case included).
std::optional<TerminalApp> find_terminal_app(std::string_view id);

}  // namespace corvane
