#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "health/live/live_limits.h"
#include "records/events.h"

namespace corvane {

// What one live view over SSH is given; the ssh arguments end with the remote words "sh" "-s".
struct LiveMonitorInputs {
  std::string ssh_program;
  std::vector<std::string> ssh_args;
  std::string session_id;
  std::chrono::seconds connect_timeout{10};
  std::shared_ptr<LiveEventSink> sink;
  std::stop_token token;
  LiveLimits limits;
};

// Sends the status event ("connected", "error" or "ended") of one session.
void emit_live_status(LiveEventSink& sink, const std::string& session_id, std::string state,
                      std::optional<std::string> message = std::nullopt,
                      std::optional<std::string> hint = std::nullopt);

// Runs ssh with the live monitor on its standard input and turns its lines into events on this
// thread: "connected" after the first accepted line, a sample for every later one, and exactly
// one final status. Never fails; the ssh process group is gone when it returns.
void run_live_session(const LiveMonitorInputs& inputs);

}  // namespace corvane
