#include "records/terminal_catalogue.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TerminalCatalogue, SevenEntriesMatchedExactly) {
  std::vector<std::string> ids;
  for (const TerminalApp& app : terminal_catalogue()) ids.emplace_back(app.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"terminal", "iterm2", "ghostty", "wezterm", "kitty", "alacritty", "warp"}));
  ASSERT_TRUE(find_terminal_app("terminal"));
  EXPECT_EQ(find_terminal_app("terminal")->name, "Terminal");
  EXPECT_EQ(find_terminal_app("iterm2")->name, "iTerm2");
  EXPECT_FALSE(find_terminal_app("Terminal"));
  EXPECT_FALSE(find_terminal_app(""));
}

}  // namespace
}  // namespace corvane
