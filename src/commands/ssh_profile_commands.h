/*
 * Declares the commands that scan, list and match the user's SSH profiles.
 */
#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply scan_ssh_profiles_command(const CommandArgs& args);
CommandReply list_ssh_profiles_command(const CommandArgs& args);
CommandReply suggest_ssh_matches_command(const CommandArgs& args);

}  // namespace corvane
