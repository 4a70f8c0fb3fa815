#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "health/live/live_limits.h"
#include "records/events.h"

namespace corvane {

// Sample i of the demo live view, from smooth curves of i; `base` is the view's start in whole
// seconds since the epoch.
LiveSample demo_live_sample(std::uint32_t i, std::int64_t base);

// Sends a demo sample at every interval, at most `max_samples`, then ("ended", "Stopped.") when
// the token was cancelled or the time-limit status otherwise. Starts nothing, reads nothing.
void run_demo_live_session(const std::string& session_id, LiveEventSink& sink, std::stop_token token,
                           DemoLiveTiming timing = {});

}  // namespace corvane
