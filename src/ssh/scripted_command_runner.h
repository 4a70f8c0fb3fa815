#pragma once

#include <chrono>
#include <functional>

#include "ssh/command_runner.h"

namespace corvane {

using CommandResponder = std::function<CommandOutput(const CommandSpec&)>;

// Starts nothing: answers from a responder after a simulated latency.
class ScriptedCommandRunner final : public CommandRunner {
 public:
  // The responder must be callable from several threads at once.
  ScriptedCommandRunner(CommandResponder responder, std::chrono::milliseconds latency);

  CommandOutput run(CommandSpec spec, std::stop_token token) const override;

 private:
  CommandResponder responder_;
  std::chrono::milliseconds latency_;
};

}  // namespace corvane
