#include "commands/command_table.h"

#include <array>
#include <utility>

#include "commands/health_commands.h"
#include "commands/live_commands.h"
#include "commands/settings_commands.h"

namespace corvane {

namespace {

constexpr std::array kCommands = {
    std::pair<std::string_view, CommandBody>{"check_server_health", &check_server_health_command},
    std::pair<std::string_view, CommandBody>{"check_selected_health", &check_selected_health_command},
    std::pair<std::string_view, CommandBody>{"check_company_health", &check_company_health_command},
    std::pair<std::string_view, CommandBody>{"check_all_health", &check_all_health_command},
    std::pair<std::string_view, CommandBody>{"cancel_health_run", &cancel_health_run_command},
    std::pair<std::string_view, CommandBody>{"get_health_run", &get_health_run_command},
    std::pair<std::string_view, CommandBody>{"list_health_runs", &list_health_runs_command},
    std::pair<std::string_view, CommandBody>{"start_live_session", &start_live_session_command},
    std::pair<std::string_view, CommandBody>{"stop_live_session", &stop_live_session_command},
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
