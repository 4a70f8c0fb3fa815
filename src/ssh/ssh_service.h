// ssh/: the system OpenSSH client: targets, command lines, failures, runners; start here.
#pragma once

#include <memory>

#include "ssh/command_runner.h"
#include "ssh/ssh_tools.h"

namespace corvane {

// The runner chosen at set-up with the tools; both shared by the state and the scheduler.
struct SshService {
  std::shared_ptr<const CommandRunner> runner;
  std::shared_ptr<const SshTools> tools;
};

}  // namespace corvane
