/*
 * Maps command names to the functions that run them and to the lane whose pool they run on.
 * Ordinary commands and syncs have separate tables because their bodies have different types: an
 * ordinary body returns its reply, while a sync body returns a turn that the dispatcher runs later
 * under the sync lock. The dispatcher asks for the lane first, then for a sync body, and for an
 * ordinary body only if there is none. The tables are constant, so lookups need no lock.
 */
#include "commands/command_table.h"

#include <array>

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

// The count must match the rows. A row too many does not compile, but a row too few leaves an
// entry with an empty name and a null body, and the empty name would then be found as a command.
// Names must be unique, since the search stops at the first match. The lane decides which pool the
// dispatcher submits the command to: cancel_health_run and stop_live_session are on the control
// lane, not on the lane of the work they end.
constexpr std::array<CommandEntry<CommandBody>, 42> kCommands = {{
    {"check_server_health", &check_server_health_command, CommandLane::local},
    {"check_selected_health", &check_selected_health_command, CommandLane::local},
    {"check_company_health", &check_company_health_command, CommandLane::local},
    {"check_all_health", &check_all_health_command, CommandLane::local},
    {"cancel_health_run", &cancel_health_run_command, CommandLane::control},
    {"get_health_run", &get_health_run_command, CommandLane::local},
    {"list_health_runs", &list_health_runs_command, CommandLane::local},
    {"start_live_session", &start_live_session_command, CommandLane::live_start},
    {"stop_live_session", &stop_live_session_command, CommandLane::control},
    {"get_app_info", &get_app_info_command, CommandLane::local},
    {"get_settings", &get_settings_command, CommandLane::local},
    {"save_settings", &save_settings_command, CommandLane::local},
    {"save_server_ssh_config", &save_server_ssh_config_command, CommandLane::local},
    {"clear_server_ssh_config", &clear_server_ssh_config_command, CommandLane::local},
    {"test_ssh_connection", &test_ssh_connection_command, CommandLane::ssh},
    {"scan_host_key", &scan_host_key_command, CommandLane::ssh},
    {"trust_host_key", &trust_host_key_command, CommandLane::ssh},
    {"list_servers", &list_servers_command, CommandLane::local},
    {"get_server", &get_server_command, CommandLane::local},
    {"get_server_history", &get_server_history_command, CommandLane::local},
    {"get_overview_summary", &get_overview_summary_command, CommandLane::local},
    {"set_server_state", &set_server_state_command, CommandLane::local},
    {"delete_local_server", &delete_local_server_command, CommandLane::local},
    {"set_service_expectation", &set_service_expectation_command, CommandLane::local},
    {"open_dizoz_link", &open_dizoz_link_command, CommandLane::local},
    {"test_dizoz_token", &test_dizoz_token_command, CommandLane::dizoz},
    {"add_account", &add_account_command, CommandLane::dizoz},
    {"update_account", &update_account_command, CommandLane::local},
    {"replace_account_token", &replace_account_token_command, CommandLane::dizoz},
    {"list_accounts", &list_accounts_command, CommandLane::local},
    {"test_account_connection", &test_account_connection_command, CommandLane::dizoz},
    {"disconnect_account", &disconnect_account_command, CommandLane::keyring},
    {"remove_account", &remove_account_command, CommandLane::keyring},
    {"list_connection_profiles", &list_connection_profiles_command, CommandLane::local},
    {"save_connection_profile", &save_connection_profile_command, CommandLane::local},
    {"delete_connection_profile", &delete_connection_profile_command, CommandLane::local},
    {"apply_connection_profile", &apply_connection_profile_command, CommandLane::local},
    {"scan_ssh_profiles", &scan_ssh_profiles_command, CommandLane::ssh},
    {"list_ssh_profiles", &list_ssh_profiles_command, CommandLane::local},
    {"suggest_ssh_matches", &suggest_ssh_matches_command, CommandLane::local},
    {"list_terminal_apps", &list_terminal_apps_command, CommandLane::local},
    {"open_ssh_terminal", &open_ssh_terminal_command, CommandLane::ssh},
}};

// Syncs run one at a time, in the order their calls came.
constexpr std::array<CommandEntry<SyncCommandBody>, 2> kSyncCommands = {{
    {"sync_account", &sync_account_command, CommandLane::dizoz},
    {"sync_all_accounts", &sync_all_accounts_command, CommandLane::dizoz},
}};

// Body and N are deduced from the table, so one lookup serves both tables. Body has to be a
// pointer type, as null stands for a name that is not there.
template <typename Body, std::size_t N>
Body body_in(const std::array<CommandEntry<Body>, N>& table, std::string_view name) {
  const auto* entry = find_command_entry(table, name);
  return entry ? entry->body : nullptr;
}

}  // namespace

// A sync's name gives null here, so a caller has to try find_sync_command before it takes a name
// for unknown.
CommandBody find_command(std::string_view name) { return body_in(kCommands, name); }

SyncCommandBody find_sync_command(std::string_view name) { return body_in(kSyncCommands, name); }

// A name found here must have a non-null body in one of the tables, because the dispatcher calls
// the body without another check. It must also stand in one table only: with a name in both, the
// lane would come from kCommands while the dispatcher ran the sync body. For example,
// "sync_account" matches nothing in kCommands, then the first row of kSyncCommands, and gives the
// dizoz lane.
std::optional<CommandLane> find_command_lane(std::string_view name) {
  if (const auto* entry = find_command_entry(kCommands, name)) return entry->lane;
  if (const auto* entry = find_command_entry(kSyncCommands, name)) return entry->lane;
  // With no lane, dispatch_command returns false and sends no reply, which leaves the answer to
  // its caller.
  return std::nullopt;
}

}  // namespace corvane
