/*
 * Reads a server's SSH settings and the user settings in one database step, for commands that need
 * both.
 */
#include "commands/load_ssh_target.h"

#include "app/app_state.h"
#include "persistence/db.h"
#include "persistence/repositories/settings.h"
#include "persistence/repositories/ssh_config.h"

namespace corvane {

Result<std::pair<SshConfig, AppSettings>> load_ssh_target_for_server(const AppState& state,
                                                                     std::string_view server_id) {
  return state.db->step([&](Connection& c) -> Result<std::pair<SshConfig, AppSettings>> {
    auto config = CVN_TRY(fetch_ssh_config(c, server_id));
    auto loaded = CVN_TRY(fetch_settings(c));
    // Tested only after both reads, so a failure to read the user settings is reported ahead of a
    // missing SSH configuration.
    if (!config) return fail(AppError::validation("SSH is not configured for this server yet."));
    return std::pair{std::move(*config), std::move(loaded.settings)};
  });
}

}  // namespace corvane
