#include "commands/command_table.h"

#include <array>
#include <utility>

#include "commands/settings_commands.h"

namespace corvane {

namespace {

constexpr std::array kCommands = {
    std::pair<std::string_view, CommandBody>{"get_app_info", &get_app_info_command},
    std::pair<std::string_view, CommandBody>{"get_settings", &get_settings_command},
    std::pair<std::string_view, CommandBody>{"save_settings", &save_settings_command},
};

}  // namespace

CommandBody find_command(std::string_view name) {
  // Every command name is 10 to 25 bytes long.
  if (name.size() < 10 || name.size() > 25) return nullptr;
  for (const auto& [command, body] : kCommands) {
    if (command == name) return body;
  }
  return nullptr;
}

}  // namespace corvane
