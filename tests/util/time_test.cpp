/*
 * Checks the conversion of UTC times and epoch seconds to RFC 3339 text, and the form of generated
 * UUIDs. Times are built from calendar fields by a small helper and compared with literal strings.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <regex>

#include "util/uuid.h"

namespace corvane {
namespace {

using namespace std::chrono;

UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(FormatRfc3339, MillisecondsAreTruncated) {
  // Rounding .999999999 up would carry into the next day, 1 March; cutting keeps the date right.
  EXPECT_EQ(format_rfc3339_utc(at(2024, 2, 29, 23, 59, 59, 999'999'999), true), "2024-02-29T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_utc(at(2024, 2, 29, 23, 59, 59, 999'999'999), false), "2024-02-29T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(at(2024, 5, 1, 9, 30, 0, 250'000'000), true), "2024-05-01T09:30:00.250Z");
  EXPECT_EQ(format_rfc3339_utc(at(1970, 1, 1, 0, 0, 0, 999'999), true), "1970-01-01T00:00:00.000Z");
  // These years are built from whole seconds because a 64-bit count of nanoseconds reaches only
  // from 1677 to 2262. Years past 9999 get a plus sign, negative ones a minus and four digits.
  EXPECT_EQ(format_rfc3339_utc(sys_seconds{sys_days{year{10000} / 1 / 1}}, false), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339_utc(sys_seconds{sys_days{year{-1} / 1 / 1}}, true), "-0001-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_utc_micros(at(2024, 5, 1, 9, 30, 0, 123'456'789)), "2024-05-01T09:30:00.123456Z");
}

TEST(FormatRfc3339, EpochSecondsWithoutMilliseconds) {
  EXPECT_EQ(format_epoch_seconds(0).value(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_epoch_seconds(1714555800).value(), "2024-05-01T09:30:00Z");
  // Times before 1970 count backwards, so -1 is the last second of 1969.
  EXPECT_EQ(format_epoch_seconds(-1).value(), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_epoch_seconds(253402300799).value(), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_epoch_seconds(-62167219200).value(), "0000-01-01T00:00:00Z");
  // The extremes of the 64-bit range give no value instead of a wrapped date.
  EXPECT_FALSE(format_epoch_seconds(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(format_epoch_seconds(std::numeric_limits<std::int64_t>::min()));
}

TEST(FormatRfc3339, NowHasTheStoredWidth) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << now;
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
  // The fixed 4 is the version, and 8, 9, a or b carries the variant bits 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = new_uuid_string();
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_NE(first, new_uuid_string());
}

}  // namespace
}  // namespace corvane
