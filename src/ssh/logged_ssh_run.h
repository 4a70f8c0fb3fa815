#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "ssh/command_runner.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/ssh_failure.h"
#include "ssh/ssh_session_log.h"

namespace corvane {

// One ssh run of the fixed command line whose own log went to a file of the program's, read back
// once the run ended.
struct LoggedSshRun {
  CommandOutput output;
  // Empty when no log file could be made: ssh's own words are then on standard error.
  SshSessionLog log;
};

LoggedSshRun run_logged_ssh(const SshService& ssh, ResolvedSshTarget resolved,
                            std::span<const std::string> remote_words, std::optional<std::string> input,
                            std::chrono::milliseconds timeout, std::stop_token token);

// Why a run that did not succeed failed: after a login by what followed it, before one by what
// ssh said.
SshFailure classify_logged_ssh_failure(const LoggedSshRun& run, bool had_output);

// The detail to show and store: ssh's own lines, then what the server and the remote command
// printed, cleaned.
std::string logged_ssh_detail(const LoggedSshRun& run);

}  // namespace corvane
