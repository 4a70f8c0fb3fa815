#pragma once

#include "commands/command_args.h"

namespace corvane {

// Companies that exist: listing, testing the stored token, disconnecting and removing.
CommandReply list_accounts_command(const CommandArgs& args);
CommandReply test_account_connection_command(const CommandArgs& args);
CommandReply disconnect_account_command(const CommandArgs& args);
CommandReply remove_account_command(const CommandArgs& args);

}  // namespace corvane
