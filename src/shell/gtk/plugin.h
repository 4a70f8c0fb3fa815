#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_reader.h"

namespace corvane {

class DesktopApp;

// A shell command's answer: its JSON result, or the plain text the page's promise rejects with.
using ShellCommandResult = std::expected<std::string, std::string>;
using ShellCommand = std::function<ShellCommandResult(DesktopApp& app, const Json& args)>;
// A shell command that answers later: `settle` may be called once, from any thread.
using ShellSettle = std::function<void(ShellCommandResult)>;
using AsyncShellCommand = std::function<void(DesktopApp& app, const Json& args, ShellSettle settle)>;

// Something the page holds by resource id until it closes it.
struct ShellResource {
  virtual ~ShellResource() = default;
};

// One plugin of the shell, registered by name in the run function's order: any of a navigation
// hook (every hook must allow a navigation), the link opener, and shell commands for the page.
struct ShellPlugin {
  std::string name;
  std::function<bool(std::string_view address)> navigation_hook;
  std::function<std::expected<void, std::string>(std::string_view url)> link_opener;
  std::vector<std::pair<std::string, ShellCommand>> commands;  // full names such as "process.restart"
  std::vector<std::pair<std::string, AsyncShellCommand>> async_commands;
};

// "navigation-guard": the window loads only the program's own pages.
ShellPlugin navigation_guard_plugin();
// "opener": links open in the user's default browser.
ShellPlugin opener_plugin();
// "process": the page may restart the program.
ShellPlugin process_plugin();
// "updater": the page may check for a signed update and install it.
ShellPlugin updater_plugin();

}  // namespace corvane
