#include "records/terminal_catalogue.h"

#include <array>

namespace corvane {

namespace {

// The system's own terminal: whichever the distribution offers, each with its way to run a file.
constexpr std::array<TerminalExecutable, 5> kSystemTerminals = {{
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"xterm", "-e"},
}};
constexpr std::array<TerminalExecutable, 1> kGhostty = {{{"ghostty", "-e"}}};
constexpr std::array<TerminalExecutable, 1> kWezTerm = {{{"wezterm", ""}}};
constexpr std::array<TerminalExecutable, 1> kKitty = {{{"kitty", ""}}};
constexpr std::array<TerminalExecutable, 1> kAlacritty = {{{"alacritty", "-e"}}};

// iTerm2 exists only on macOS, and Warp documents no way to be given a command: neither has a
// program here, so neither is ever installed.
constexpr std::array<TerminalApp, 7> kCatalogue = {{
    {"terminal", "Terminal", TerminalLaunch::OpenScript, kSystemTerminals},
    {"iterm2", "iTerm2", TerminalLaunch::OpenScript, {}},
    {"ghostty", "Ghostty", TerminalLaunch::ExecFlag, kGhostty},
    {"wezterm", "WezTerm", TerminalLaunch::WezTerm, kWezTerm},
    {"kitty", "kitty", TerminalLaunch::Kitty, kKitty},
    {"alacritty", "Alacritty", TerminalLaunch::ExecFlag, kAlacritty},
    {"warp", "Warp", TerminalLaunch::OpenScript, {}},
}};

}  // namespace

std::span<const TerminalApp> terminal_catalogue() { return kCatalogue; }

std::optional<TerminalApp> find_terminal_app(std::string_view id) {
  for (const TerminalApp& app : kCatalogue) {
    if (app.id == id) return app;
  }
  return std::nullopt;
}

}  // namespace corvane
