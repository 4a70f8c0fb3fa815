#pragma once

#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "commands/command_args.h"
#include "commands/sync_commands.h"

namespace corvane {

using CommandBody = CommandReply (*)(const CommandArgs& args);

// The body of a command by its exact name; null for a name that is not a command or is a sync.
CommandBody find_command(std::string_view name);
// The body of a sync command (sync_account, sync_all_accounts); null for any other name.
SyncCommandBody find_sync_command(std::string_view name);
// The lane a command waits in for its thread; none for a name that is not a command.
std::optional<CommandLane> find_command_lane(std::string_view name);

}  // namespace corvane
