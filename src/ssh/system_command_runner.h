#pragma once

#include "ssh/command_runner.h"

namespace corvane {

// Starts real processes: each command leads a process group of its own, and that group gets
// SIGKILL after every end (exit, time-out, cancellation).
class SystemCommandRunner final : public CommandRunner {
 public:
  CommandOutput run(CommandSpec spec, std::stop_token token) const override;
};

CommandOutput run_system_command(const CommandSpec& spec, std::stop_token token);

}  // namespace corvane
