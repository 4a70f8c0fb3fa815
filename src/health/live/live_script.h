#pragma once

#include <string_view>

namespace corvane {

// The lines the live monitor prints before it ends by itself.
inline constexpr int kLiveScriptTicks = 300;

// The read-only live monitor: a POSIX shell script, sent unchanged to `sh -s` on the server's
// standard input; it prints one JSON line of raw counters every 2 seconds, kLiveScriptTicks at most.
std::string_view live_monitor_script();

}  // namespace corvane
