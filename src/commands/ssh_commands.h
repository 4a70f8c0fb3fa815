/*
 * Declares the handlers that save, clear and test a server's SSH settings and scan or trust its
 * host keys.
 */
#pragma once

#include "commands/command_args.h"

namespace corvane {

CommandReply save_server_ssh_config_command(const CommandArgs& args);
CommandReply clear_server_ssh_config_command(const CommandArgs& args);
CommandReply test_ssh_connection_command(const CommandArgs& args);
CommandReply scan_host_key_command(const CommandArgs& args);
CommandReply trust_host_key_command(const CommandArgs& args);

}  // namespace corvane
