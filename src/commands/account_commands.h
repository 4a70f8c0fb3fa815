#pragma once

#include "commands/command_args.h"

namespace corvane {

// Connecting companies: trying a token, adding, editing and giving a company a new token.
CommandReply test_dizoz_token_command(const CommandArgs& args);
CommandReply add_account_command(const CommandArgs& args);
CommandReply update_account_command(const CommandArgs& args);
CommandReply replace_account_token_command(const CommandArgs& args);

}  // namespace corvane
