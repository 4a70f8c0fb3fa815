#include "util/json_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/json_reader.h"

namespace corvane {
namespace {

bool scans_whole(std::string_view text) {
  JsonScanner scanner(text);
  return scanner.skip_value() && scanner.at_end();
}

// The scanner may decline what the strict reader takes, never take what it refuses.
TEST(JsonScanner, TakesOnlyWhatTheStrictReaderTakes) {
  const std::vector<std::string> taken = {
      R"({"a":[1,-2,0,-0,"x",true,false,null,{},[]],"b":{"c":"\u00e9\ud83d\ude00\/\n"}})",
      " \t\r\n[ 1 , 2 ]\n",
      R"("plain")",
      "18446744073709551615",
      "-9223372036854775808",
      "{\"\xC3\xA9\":\"\xE2\x82\xAC\"}",
  };
  for (const auto& text : taken) {
    EXPECT_TRUE(scans_whole(text)) << text;
    EXPECT_TRUE(parse_json_strict(text)) << text;
  }
  const std::vector<std::string> refused = {
      "",
      " ",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[01]",
      "[-]",
      "[1 2]",
      "tru",
      "nul",
      "[\"a\"",
      "1 2",
      "[\"\\q\"]",
      "[\"\\u12\"]",
      "[\"\\udc00\"]",
      "[\"\\ud800x\"]",
      "[\"\\ud800\\u0041\"]",
      "[\"a\x01\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xED\xA0\x80\"]",
      std::string("[1]\0", 4),
      "{\"a\":1,\"a\":2}",
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(scans_whole(text)) << text;
    EXPECT_FALSE(parse_json_strict(text)) << text;
  }
}

TEST(JsonScanner, ReadsValuesInOrderAndStaysDeclined) {
  JsonScanner scanner(R"({"name":"web\/1","port":22,"neg":-7,"on":true,"off":null})");
  ASSERT_TRUE(scanner.enter_object());
  EXPECT_EQ(scanner.next_key(), "name");
  EXPECT_EQ(scanner.read_string(), "web/1");
  EXPECT_EQ(scanner.next_key(), "port");
  const auto port = scanner.read_integer();
  ASSERT_TRUE(port);
  EXPECT_FALSE(port->negative);
  EXPECT_EQ(port->unsigned_value, 22U);
  EXPECT_EQ(scanner.next_key(), "neg");
  EXPECT_EQ(scanner.read_integer()->signed_value, -7);
  EXPECT_EQ(scanner.next_key(), "on");
  EXPECT_EQ(scanner.read_bool(), true);
  EXPECT_EQ(scanner.next_key(), "off");
  EXPECT_TRUE(scanner.read_null());
  EXPECT_EQ(scanner.next_key(), std::nullopt);
  EXPECT_FALSE(scanner.declined());
  EXPECT_TRUE(scanner.at_end());

  JsonScanner wrong(R"({"a":"x"})");
  ASSERT_TRUE(wrong.enter_object());
  ASSERT_EQ(wrong.next_key(), "a");
  EXPECT_FALSE(wrong.read_integer());
  EXPECT_TRUE(wrong.declined());
  EXPECT_FALSE(wrong.read_string());
  EXPECT_FALSE(wrong.at_end());
}

TEST(JsonScanner, ReadsDoublesOnlyInJsonsOwnFractionForm) {
  const std::vector<std::pair<std::string, double>> read = {
      {"2.5", 2.5}, {" -0.0", -0.0},      {"1e-7", 1e-7},     {"1E+2", 100.0},
      {"0.1", 0.1}, {"-12.75e1", -127.5}, {"5e-324", 5e-324}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& [text, expected] : read) {
    JsonScanner scanner(text);
    const auto value = scanner.read_double();
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
    EXPECT_EQ(std::signbit(*value), std::signbit(expected)) << text;
    EXPECT_TRUE(scanner.at_end()) << text;
  }
  const std::vector<std::string> declined = {
      "1",   "-7",   "-",     "1.",     ".5",      "01.5", "-01.0", "+1.0", "1e",
      "1e+", "1.e5", "1e400", "-1e400", "\"1.5\"", "null", "inf",   "nan",  "0x1p3",
  };
  for (const auto& text : declined) {
    JsonScanner scanner(text);
    const bool whole = scanner.read_double().has_value() && scanner.at_end();
    EXPECT_FALSE(whole) << text;
    EXPECT_TRUE(scanner.declined()) << text;
  }
}

}  // namespace
}  // namespace corvane
