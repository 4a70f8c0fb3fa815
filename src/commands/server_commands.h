#pragma once

#include <cstdint>
#include <optional>

#include "commands/command_args.h"

namespace corvane {

// None gives 100; anything else is held to 1..1000.
std::int64_t server_history_limit(std::optional<std::int64_t> requested);

CommandReply list_servers_command(const CommandArgs& args);
CommandReply get_server_command(const CommandArgs& args);
CommandReply get_server_history_command(const CommandArgs& args);

}  // namespace corvane
