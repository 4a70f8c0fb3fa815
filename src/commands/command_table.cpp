#include "commands/command_table.h"

#include <array>
#include <utility>

#include "commands/account_commands.h"
#include "commands/account_status_commands.h"
#include "commands/connection_profile_commands.h"
#include "commands/health_commands.h"
#include "commands/live_commands.h"
#include "commands/overview_commands.h"
#include "commands/server_commands.h"
#include "commands/server_maintenance_commands.h"
#include "commands/settings_commands.h"
#include "commands/ssh_commands.h"
#include "commands/ssh_profile_commands.h"
#include "commands/sync_commands.h"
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
    std::pair<std::string_view, CommandBody>{"start_live_session", &start_live_session_command},
    std::pair<std::string_view, CommandBody>{"stop_live_session", &stop_live_session_command},
    std::pair<std::string_view, CommandBody>{"get_app_info", &get_app_info_command},
    std::pair<std::string_view, CommandBody>{"get_settings", &get_settings_command},
    std::pair<std::string_view, CommandBody>{"save_settings", &save_settings_command},
    std::pair<std::string_view, CommandBody>{"save_server_ssh_config", &save_server_ssh_config_command},
    std::pair<std::string_view, CommandBody>{"clear_server_ssh_config", &clear_server_ssh_config_command},
    std::pair<std::string_view, CommandBody>{"test_ssh_connection", &test_ssh_connection_command},
    std::pair<std::string_view, CommandBody>{"scan_host_key", &scan_host_key_command},
    std::pair<std::string_view, CommandBody>{"trust_host_key", &trust_host_key_command},
    std::pair<std::string_view, CommandBody>{"list_servers", &list_servers_command},
    std::pair<std::string_view, CommandBody>{"get_server", &get_server_command},
    std::pair<std::string_view, CommandBody>{"get_server_history", &get_server_history_command},
    std::pair<std::string_view, CommandBody>{"get_overview_summary", &get_overview_summary_command},
    std::pair<std::string_view, CommandBody>{"set_server_state", &set_server_state_command},
    std::pair<std::string_view, CommandBody>{"delete_local_server", &delete_local_server_command},
    std::pair<std::string_view, CommandBody>{"set_service_expectation", &set_service_expectation_command},
    std::pair<std::string_view, CommandBody>{"open_dizoz_link", &open_dizoz_link_command},
    std::pair<std::string_view, CommandBody>{"test_dizoz_token", &test_dizoz_token_command},
    std::pair<std::string_view, CommandBody>{"add_account", &add_account_command},
    std::pair<std::string_view, CommandBody>{"update_account", &update_account_command},
    std::pair<std::string_view, CommandBody>{"replace_account_token", &replace_account_token_command},
    std::pair<std::string_view, CommandBody>{"list_accounts", &list_accounts_command},
    std::pair<std::string_view, CommandBody>{"test_account_connection", &test_account_connection_command},
    std::pair<std::string_view, CommandBody>{"disconnect_account", &disconnect_account_command},
    std::pair<std::string_view, CommandBody>{"remove_account", &remove_account_command},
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

// Syncs run one at a time, in the order their calls came.
constexpr std::array kSyncCommands = {
    std::pair<std::string_view, SyncCommandBody>{"sync_account", &sync_account_command},
    std::pair<std::string_view, SyncCommandBody>{"sync_all_accounts", &sync_all_accounts_command},
};

template <typename Body, std::size_t N>
Body find_in(const std::array<std::pair<std::string_view, Body>, N>& table, std::string_view name) {
  // Every command name is 10 to 25 bytes long.
  if (name.size() < 10 || name.size() > 25) return nullptr;
  for (const auto& [command, body] : table) {
    if (command == name) return body;
  }
  return nullptr;
}

}  // namespace

CommandBody find_command(std::string_view name) { return find_in(kCommands, name); }

SyncCommandBody find_sync_command(std::string_view name) { return find_in(kSyncCommands, name); }

}  // namespace corvane
