#pragma once

#include <expected>
#include <functional>

#include "commands/command_args.h"

namespace corvane {

// What a sync command does once its turn at the sync lock has come.
using SyncTurn = std::function<CommandReply()>;
// A sync command's arguments read: the reply to an argument error, or its turn's work.
using SyncCommandBody = std::expected<SyncTurn, CommandReply> (*)(const CommandArgs& args);

std::expected<SyncTurn, CommandReply> sync_account_command(const CommandArgs& args);
std::expected<SyncTurn, CommandReply> sync_all_accounts_command(const CommandArgs& args);

}  // namespace corvane
