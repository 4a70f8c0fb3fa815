/*
 * Declares the handlers that start, cancel and read health runs, with the bound on the run list. A
 * handler takes the call's arguments and returns a finished reply, which also carries any failure.
 */
#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply check_server_health_command(const CommandArgs& args);
CommandReply check_selected_health_command(const CommandArgs& args);
CommandReply check_company_health_command(const CommandArgs& args);
CommandReply check_all_health_command(const CommandArgs& args);
CommandReply cancel_health_run_command(const CommandArgs& args);
CommandReply get_health_run_command(const CommandArgs& args);
CommandReply list_health_runs_command(const CommandArgs& args);

// The run-list limit: 50 when none is given, otherwise within 1 to 500.
std::int64_t health_run_list_limit(std::optional<std::int64_t> requested);

}  // namespace corvane
