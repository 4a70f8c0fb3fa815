#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: 2024-05-01T09:30:00.250Z with milliseconds (truncated, never rounded), or
// 2024-05-01T09:30:00Z without. Years outside 0..9999 carry a sign and at least four digits.
std::string format_rfc3339_utc(UtcTime time, bool with_milliseconds);
// Whole seconds, for dates beyond the nanosecond clock's range.
std::string format_rfc3339_utc(std::chrono::sys_seconds time, bool with_milliseconds);
// Six fractional digits, as log lines carry them.
std::string format_rfc3339_utc_micros(UtcTime time);

UtcTime utc_now();
// The current time as every stored timestamp is written.
std::string now_rfc3339();

// Whole epoch seconds as text without milliseconds; none when the date cannot be represented.
std::optional<std::string> format_epoch_seconds(std::int64_t epoch_seconds);

}  // namespace corvane
