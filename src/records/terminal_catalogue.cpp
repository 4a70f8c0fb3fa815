#include "records/terminal_catalogue.h"

#include <array>

namespace corvane {

namespace {
constexpr std::array<TerminalApp, 7> kCatalogue = {{
    {"terminal", "Terminal"},
    {"iterm2", "iTerm2"},
    {"ghostty", "Ghostty"},
    {"wezterm", "WezTerm"},
    {"kitty", "kitty"},
    {"alacritty", "Alacritty"},
    {"warp", "Warp"},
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
