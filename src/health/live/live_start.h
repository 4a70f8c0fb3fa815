#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "health/live/live_limits.h"
#include "health/live/live_sessions.h"
#include "records/events.h"

namespace corvane {

class Database;
struct SshService;

// What the live commands reach of the application.
struct LiveViewContext {
  std::shared_ptr<Database> db;
  std::shared_ptr<SshService> ssh;
  std::shared_ptr<LiveSessions> sessions;
  std::shared_ptr<LiveEventSink> sink;
  bool demo = false;
  LiveLimits limits;
  DemoLiveTiming demo_timing;
  // The page that asks: its views end when it is gone.
  std::uint64_t page = 0;
};

// The answer to a start: the interval and the length are what the interface is told.
struct LiveSessionInfo {
  std::string session_id;
  std::string server_id;
  std::uint32_t interval_secs = 2;
  std::uint32_t max_seconds = 600;
  bool demo = false;
};

std::string write_live_session_info(const LiveSessionInfo& info);

// Registers a new session of the server (ending its earlier ones) and starts its task on a
// thread of the registry's, which unregisters it when it ends. Answers at once, before any event.
Result<LiveSessionInfo> start_live_session(const LiveViewContext& context, const std::string& server_id);

}  // namespace corvane
