#pragma once

#include <string>
#include <string_view>

#include "commands/command_args.h"
#include "core/error.h"

namespace corvane {

// The address to hand the browser: the checked parts of `url` written anew, only for https on
// the Dizoz web host.
Result<std::string> checked_dizoz_link(std::string_view url);

CommandReply set_server_state_command(const CommandArgs& args);
CommandReply delete_local_server_command(const CommandArgs& args);
CommandReply set_service_expectation_command(const CommandArgs& args);
CommandReply open_dizoz_link_command(const CommandArgs& args);

}  // namespace corvane
