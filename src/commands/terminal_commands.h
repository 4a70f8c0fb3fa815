#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_args.h"

namespace corvane {

// Opens one terminal session per id, in order; the first failure ends the call (sessions already
// opened stay open). The number of sessions opened.
Result<std::int64_t> open_terminal_sessions(const AppState& state, const std::vector<std::string>& server_ids);

CommandReply list_terminal_apps_command(const CommandArgs& args);
CommandReply open_ssh_terminal_command(const CommandArgs& args);

}  // namespace corvane
