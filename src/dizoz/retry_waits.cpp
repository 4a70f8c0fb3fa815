/*
 * Turns a failed attempt's number, two optional header values and the caller's clock into a wait.
 * Header values go through a strict parser first, and exponential backoff takes over when neither
 * yields a number. Nothing here sleeps or keeps state, so equal arguments give equal waits.
 */
#include "dizoz/retry_waits.h"

#include <algorithm>
#include <limits>

namespace corvane {

namespace {

constexpr std::int64_t kBackoffCapMs = 30'000;
constexpr std::uint64_t kLongestRateLimitWait = 60;

}  // namespace

std::chrono::milliseconds backoff_delay(int attempt, std::chrono::milliseconds unit, WallClock now) {
  const std::int64_t base = std::max<std::int64_t>(0, unit.count());
  std::int64_t delay = base;
  // Stopping once past the cap keeps a large attempt number from overflowing the doubling.
  for (int i = 1; i < attempt && delay <= kBackoffCapMs; ++i) delay *= 2;
  const auto since_epoch = now.time_since_epoch();
  std::int64_t jitter = 0;
  if (since_epoch.count() >= 0) {
    jitter = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  }
  // With a 1000 ms unit, attempt 3 gives 4000; a clock at .750 s adds 750 % 1001, so 4750.
  delay += jitter % (delay / 4 + 1);
  return std::chrono::milliseconds(std::min(delay, kBackoffCapMs));
}

std::optional<std::uint64_t> header_seconds(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Only one plus is dropped: "+" alone is then empty, and "++5" fails at the digit loop.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t result = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

std::chrono::milliseconds rate_limit_wait(int attempt, std::optional<std::string_view> retry_after,
                                          std::optional<std::string_view> ratelimit_reset,
                                          std::chrono::milliseconds unit, WallClock now) {
  std::optional<std::uint64_t> seconds;
  if (retry_after) seconds = header_seconds(*retry_after);
  // A clock before the epoch would become a huge unsigned number below, so the reset value is
  // skipped then.
  if (!seconds && ratelimit_reset && now.time_since_epoch().count() >= 0) {
    if (const auto reset = header_seconds(*ratelimit_reset)) {
      const auto now_seconds =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
      seconds = *reset > now_seconds ? *reset - now_seconds : *reset;
    }
  }
  if (!seconds) return backoff_delay(attempt, unit, now);
  // Capping before the conversion keeps a huge header value out of the signed chrono count.
  const std::uint64_t wait = *seconds == 0 ? 1 : std::min(*seconds, kLongestRateLimitWait);
  return std::chrono::seconds(wait);
}

}  // namespace corvane
