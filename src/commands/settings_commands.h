#pragma once

#include "commands/command_args.h"

namespace corvane {

struct AppState;

// The application facts the settings page shows; no database, file or outside program.
std::string write_app_info(const AppState& state);

CommandReply get_app_info_command(const CommandArgs& args);
CommandReply get_settings_command(const CommandArgs& args);
CommandReply save_settings_command(const CommandArgs& args);

}  // namespace corvane
