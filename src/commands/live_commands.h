/*
 * Declares the handlers that start and stop a live session.
 */
#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply start_live_session_command(const CommandArgs& args);
CommandReply stop_live_session_command(const CommandArgs& args);

}  // namespace corvane
