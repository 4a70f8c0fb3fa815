#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

using WallClock = std::chrono::system_clock::time_point;

// The wait after a failed attempt n (from 1): unit x 2^(n-1), plus the sub-second part of the wall
// clock (in ms) modulo a quarter of that plus one as jitter, at most 30 s.
std::chrono::milliseconds backoff_delay(int attempt, std::chrono::milliseconds unit, WallClock now);

// A header of whole seconds: visible ASCII and tabs only, then, trimmed, digits with an optional
// leading "+" that fit in 64 bits. Dates, signs, fractions and empty values give none.
std::optional<std::uint64_t> header_seconds(std::string_view value);

// The wait after a 429 on attempt n: "retry-after", else "x-ratelimit-reset" (an absolute Unix
// time in the future counts from now, any other value as seconds), as 1 to 60 whole seconds;
// the backoff of attempt n when neither can be used.
std::chrono::milliseconds rate_limit_wait(int attempt, std::optional<std::string_view> retry_after,
                                          std::optional<std::string_view> ratelimit_reset,
                                          std::chrono::milliseconds unit, WallClock now);

}  // namespace corvane
