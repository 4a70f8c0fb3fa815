#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply sync_account_command(const CommandArgs& args);
CommandReply sync_all_accounts_command(const CommandArgs& args);

}  // namespace corvane
