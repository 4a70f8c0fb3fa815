#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "records/terminal_catalogue.h"

namespace corvane {

// An application's program as found on this system.
struct InstalledTerminal {
  TerminalApp app;
  TerminalExecutable executable;
  std::string path;  // absolute
};

// The application's first program that is an executable regular file in /usr/bin,
// /usr/local/bin, /snap/bin or, when the home is known, ~/.local/bin: each program through all
// folders before the next program. Looked up anew on every call.
std::optional<InstalledTerminal> find_installed_terminal(const TerminalApp& app,
                                                         const std::optional<std::filesystem::path>& home);

// The catalogue as the settings page lists it: id, name and whether it is installed.
std::string terminal_apps_json(const std::optional<std::filesystem::path>& home);

}  // namespace corvane
