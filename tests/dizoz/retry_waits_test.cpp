/*
 * Checks how long a request waits before the next attempt: the doubling backoff with jitter, the
 * reading of a header that holds seconds, and the choice between two headers and the backoff. The
 * clock is passed in as an argument, so the expected waits are exact. The rate limit test computes
 * its fallback values with backoff_delay and so relies on the first test to show that those are
 * right.
 */
#include "dizoz/retry_waits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kUnit{500};

// A wall clock at a whole second plus `sub_ms`.
WallClock at(std::int64_t epoch_seconds, int sub_ms = 0) {
  // The sum is in milliseconds and has to be converted to the clock's own tick before a time point
  // can be made from it.
  return WallClock(std::chrono::duration_cast<WallClock::duration>(seconds(epoch_seconds) + milliseconds(sub_ms)));
}

TEST(BackoffDelay, DoublesFromTheUnitWithJitterFromTheSubSecondClock) {
  struct Case {
    int attempt;
    int sub_ms;
    milliseconds expected;
  };
  // The base is the unit doubled for each further attempt, and the jitter is the millisecond part
  // modulo a quarter of the base plus one. For attempt 1 that is 500 and modulo 126: 125 gives
  // 625, while 126 wraps to 500. For attempt 3 it is 2000 and modulo 501, so 999 adds 498.
  const std::vector<Case> cases = {
      {1, 0, milliseconds(500)},    {1, 125, milliseconds(625)},
      {1, 126, milliseconds(500)},  {1, 999, milliseconds(500 + 999 % 126)},
      {2, 250, milliseconds(1250)}, {2, 251, milliseconds(1000)},
      {3, 500, milliseconds(2500)}, {3, 999, milliseconds(2000 + 999 % 501)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff_delay(c.attempt, kUnit, at(1'700'000'000, c.sub_ms)), c.expected)
        << "attempt " << c.attempt << " at +" << c.sub_ms << " ms";
  }
  // Before the epoch there is no jitter; large attempts stop at the cap.
  EXPECT_EQ(backoff_delay(2, kUnit, WallClock(-std::chrono::duration_cast<WallClock::duration>(milliseconds(1300)))),
            milliseconds(1000));
  // Doubling 500 ms eleven times would give 1,024,000 ms. The result is exactly 30,000, so the
  // jitter cannot push a wait over the cap.
  EXPECT_EQ(backoff_delay(12, kUnit, at(0, 999)), milliseconds(30'000));
  // A quarter of 40 plus one is 11, so the 7 ms are added whole.
  EXPECT_EQ(backoff_delay(1, milliseconds(40), at(0, 7)), milliseconds(47));
}

TEST(HeaderSeconds, TakesOnlyPlainWholeNumbers) {
  // Blanks around the number and a single plus sign are accepted. The largest 64-bit value still
  // fits, and one more gives no value instead of wrapping round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"7", 7},
      {" 7 ", 7},
      {"\t7", 7},
      {"+5", 5},
      {"120", 120},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"7a", std::nullopt},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"7\x01", std::nullopt},
      {"7\xC3\xA9", std::nullopt},
      {"++5", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(header_seconds(value), expected) << "'" << value << "'";
}

TEST(RateLimitWait, RetryAfterThenResetThenBackoff) {
  const WallClock now = at(1'700'000'000, 100);
  const auto backoff1 = backoff_delay(1, kUnit, now);
  const auto backoff3 = backoff_delay(3, kUnit, now);
  struct Case {
    int attempt;
    std::optional<std::string> retry_after;
    std::optional<std::string> reset;
    milliseconds expected;
  };
  // Retry-After wins when it can be read, and the wait is held between 1 and 60 seconds: "0" gives
  // 1 and "120" gives 60. A reset later than now is a point in time, so 1700000010 gives 10 whole
  // seconds. Any other reset is itself a number of seconds: "30" gives 30, and 1700000000 is cut
  // to 60.
  const std::vector<Case> cases = {
      {1, "0", std::nullopt, seconds(1)},
      {1, "7", std::nullopt, seconds(7)},
      {1, " 7 ", std::nullopt, seconds(7)},
      {1, "+5", std::nullopt, seconds(5)},
      {1, "59", std::nullopt, seconds(59)},
      {1, "120", std::nullopt, seconds(60)},
      {1, "7", "30", seconds(7)},
      {1, "-1", std::nullopt, backoff1},
      {1, "1.5", std::nullopt, backoff1},
      {1, "Wed, 21 Oct 2015 07:28:00 GMT", "30", seconds(30)},
      {1, std::nullopt, "1700000010", seconds(10)},
      {1, std::nullopt, "30", seconds(30)},
      {1, std::nullopt, "1700000000", seconds(60)},
      {1, std::nullopt, "1699999000", seconds(60)},
      {1, std::nullopt, "0", seconds(1)},
      {1, "-1", "x", backoff1},
      {3, std::nullopt, std::nullopt, backoff3},
  };
  for (const auto& c : cases) {
    // The views point into the strings of the table, which outlive the call.
    const auto as_view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    EXPECT_EQ(rate_limit_wait(c.attempt, as_view(c.retry_after), as_view(c.reset), kUnit, now), c.expected)
        << c.retry_after.value_or("-") << " / " << c.reset.value_or("-");
  }
  // Before the epoch the reset time cannot be used.
  const WallClock before = WallClock(-std::chrono::duration_cast<WallClock::duration>(seconds(5)));
  // The fallback is attempt 2 without jitter, 500 ms doubled once, although "30" would be usable
  // with a later clock.
  EXPECT_EQ(rate_limit_wait(2, std::nullopt, std::string_view("30"), kUnit, before), milliseconds(1000));
}

}  // namespace
}  // namespace corvane
