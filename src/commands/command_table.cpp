#include "commands/command_table.h"

#include <array>
#include <utility>

#include "commands/connection_profile_commands.h"
#include "commands/health_commands.h"
#include "commands/settings_commands.h"
#include "commands/ssh_profile_commands.h"
#include "commands/terminal_commands.h"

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
    std::pair<std::string_view, CommandBody>{"get_app_info", &get_app_info_command},
    std::pair<std::string_view, CommandBody>{"get_settings", &get_settings_command},
    std::pair<std::string_view, CommandBody>{"save_settings", &save_settings_command},
    std::pair<std::string_view, CommandBody>{"list_connection_profiles", &list_connection_profiles_command},
    std::pair<std::string_view, CommandBody>{"save_connection_profile", &save_connection_profile_command},
    std::pair<std::string_view, CommandBody>{"delete_connection_profile", &delete_connection_profile_command},
    std::pair<std::string_view, CommandBody>{"apply_connection_profile", &apply_connection_profile_command},
    std::pair<std::string_view, CommandBody>{"scan_ssh_profiles", &scan_ssh_profiles_command},
    std::pair<std::string_view, CommandBody>{"list_ssh_profiles", &list_ssh_profiles_command},
    std::pair<std::string_view, CommandBody>{"suggest_ssh_matches", &suggest_ssh_matches_command},
    std::pair<std::string_view, CommandBody>{"list_terminal_apps", &list_terminal_apps_command},
    std::pair<std::string_view, CommandBody>{"open_ssh_terminal", &open_ssh_terminal_command},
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
