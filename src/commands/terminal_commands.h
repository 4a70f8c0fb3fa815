#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply list_terminal_apps_command(const CommandArgs& args);

}  // namespace corvane
