/*
 * Turns time points into RFC 3339 text in UTC. Each public formatter splits its time into a
 * calendar day and the time since midnight, and one shared helper prints both, with zero, three or
 * six fractional digits. Current time and epoch seconds go through the same formatters.
 */
#include "util/time.h"

#include <cstdio>

namespace corvane {

namespace {

std::string format_with_fraction(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day, int fraction_digits) {
  using namespace std::chrono;
  const year_month_day date{day};
  const hh_mm_ss clock{time_of_day};
  const int year = static_cast<int>(date.year());

  char year_text[16];
  // Outside four digits the sign is explicit: -5 gives -0005 and 12024 gives +12024.
  if (year >= 0 && year <= 9999) {
    std::snprintf(year_text, sizeof year_text, "%04d", year);
  } else {
    std::snprintf(year_text, sizeof year_text, "%c%04d", year < 0 ? '-' : '+', year < 0 ? -year : year);
  }
  char out[64];
  int written =
      std::snprintf(out, sizeof out, "%s-%02u-%02uT%02d:%02d:%02d", year_text, static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                    static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  const long long nanos = clock.subseconds().count();
  // Integer division truncates: 999'999'999 ns prints as .999, so no carry into the seconds can
  // arise.
  if (fraction_digits == 3) {
    written +=
        std::snprintf(out + written, sizeof out - static_cast<std::size_t>(written), ".%03lld", nanos / 1'000'000);
  } else if (fraction_digits == 6) {
    written += std::snprintf(out + written, sizeof out - static_cast<std::size_t>(written), ".%06lld", nanos / 1'000);
  }
  std::string text(out, static_cast<std::size_t>(written));
  text.push_back('Z');
  return text;
}

}  // namespace

std::string format_rfc3339_utc(UtcTime time, bool with_milliseconds) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: one second before the
  // epoch is 1969-12-31 plus 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  return format_with_fraction(day, time - day, with_milliseconds ? 3 : 0);
}

std::string format_rfc3339_utc(std::chrono::sys_seconds time, bool with_milliseconds) {
  // Only the remainder, less than a day, is converted to nanoseconds, so distant dates do not
  // overflow.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  return format_with_fraction(day, time - day, with_milliseconds ? 3 : 0);
}

std::string format_rfc3339_utc_micros(UtcTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  return format_with_fraction(day, time - day, 6);
}

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string now_rfc3339() { return format_rfc3339_utc(utc_now(), true); }

std::optional<std::string> format_epoch_seconds(std::int64_t epoch_seconds) {
  // Report times are kept to the years 0 to 9999.
  constexpr std::int64_t kMinSeconds = -62167219200LL;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMaxSeconds = 253402300799LL;  // 9999-12-31T23:59:59Z
  if (epoch_seconds < kMinSeconds || epoch_seconds > kMaxSeconds) return std::nullopt;
  // Passing sys_seconds picks the overload whose range covers all these years.
  return format_rfc3339_utc(std::chrono::sys_seconds{std::chrono::seconds(epoch_seconds)}, false);
}

}  // namespace corvane
