#pragma once

#include <string_view>

#include "commands/command_args.h"

namespace corvane {

using CommandBody = CommandReply (*)(const CommandArgs& args);

// The body of a command by its exact name; null for a name that is not a command.
CommandBody find_command(std::string_view name);

}  // namespace corvane
