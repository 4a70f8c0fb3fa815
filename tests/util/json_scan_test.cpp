/*
 * Checks JsonScanner, which walks JSON text in order, mostly by comparing it with
 * parse_json_strict on the same input. A caller enters an object or array, then alternates between
 * asking for the next key or element and reading its value; skip_value passes over a whole value
 * at once. The first mismatch puts the scanner in a declined state that lasts, so a caller can
 * test for failure at the end.
 */
#include "util/json_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "util/json_reader.h"

namespace corvane {
namespace {

// Both halves matter: skip_value alone would be content with the first value of "1 2", and at_end
// then notices the rest.
bool scans_whole(std::string_view text) {
  JsonScanner scanner(text);
  return scanner.skip_value() && scanner.at_end();
}

// The scanner may decline what the strict reader takes, never take what it refuses.
TEST(JsonScanner, TakesOnlyWhatTheStrictReaderTakes) {
  // The two long numbers are the limits of the 64-bit integers, 2^64 - 1 and -2^63.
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
  // The explicit length in the NUL case keeps the fourth byte, which a plain literal would lose.
  // The last case shows that skip_value also looks for repeated keys, not only for syntax.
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
  // No key comes back both at the closing brace and after a failure; declined() tells the two
  // apart.
  EXPECT_EQ(scanner.next_key(), std::nullopt);
  EXPECT_FALSE(scanner.declined());
  EXPECT_TRUE(scanner.at_end());

  JsonScanner wrong(R"({"a":"x"})");
  ASSERT_TRUE(wrong.enter_object());
  ASSERT_EQ(wrong.next_key(), "a");
  // Asking for the wrong kind cannot be retried: the value is a string, yet read_string below
  // fails too, because the scanner has already declined.
  EXPECT_FALSE(wrong.read_integer());
  EXPECT_TRUE(wrong.declined());
  EXPECT_FALSE(wrong.read_string());
  EXPECT_FALSE(wrong.at_end());
}

TEST(JsonScanner, ReadsDoublesOnlyInJsonsOwnFractionForm) {
  // The list includes the smallest and the largest positive double, and results are compared
  // exactly, so a parse that is off in the last bit fails.
  const std::vector<std::pair<std::string, double>> read = {
      {"2.5", 2.5}, {" -0.0", -0.0},      {"1e-7", 1e-7},     {"1E+2", 100.0},
      {"0.1", 0.1}, {"-12.75e1", -127.5}, {"5e-324", 5e-324}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& [text, expected] : read) {
    JsonScanner scanner(text);
    const auto value = scanner.read_double();
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, expected) << text;
    // -0.0 equals 0.0 under ==, so a lost minus sign would show up only here.
    EXPECT_EQ(std::signbit(*value), std::signbit(expected)) << text;
    EXPECT_TRUE(scanner.at_end()) << text;
  }
  // Plain integers such as 1 and -7 are declined as well: a double needs a fraction or an
  // exponent. 1e400 has the right form but overflows.
  const std::vector<std::string> declined = {
      "1",   "-7",   "-",     "1.",     ".5",      "01.5", "-01.0", "+1.0", "1e",
      "1e+", "1.e5", "1e400", "-1e400", "\"1.5\"", "null", "inf",   "nan",  "0x1p3",
  };
  for (const auto& text : declined) {
    JsonScanner scanner(text);
    // A case may fail in the read or by leaving text behind; declined() has to be true either way.
    const bool whole = scanner.read_double().has_value() && scanner.at_end();
    EXPECT_FALSE(whole) << text;
    EXPECT_TRUE(scanner.declined()) << text;
  }
}

// Long strings are read in blocks of bytes; whatever ends or breaks the plain text must be seen
// wherever it falls within a block, with the same outcome as the strict reader's.
TEST(JsonScanner, LongStringsBreakWhereverTheSpecialByteFalls) {
  // Each pair holds the bytes as written and as decoded. An empty second part marks input that is
  // refused; it is never compared, since the loop moves on once the strict reader fails. 7F passes
  // because JSON forbids only control characters below 20 hex.
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\x7F", "\x7F"},
      {"\x01", ""},
      {"\x1F", ""},
      {"\xC0\xAF", ""},
      {"\xFF", ""},
      {"\xE2\x82", ""},
      {"\\q", ""},
  };
  // Nineteen filler letters surround the special bytes, so with at = 7 there are 7 before and 12
  // after. Twenty offsets reach every position of a block of up to 16 bytes.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const auto& [raw, decoded] : specials) {
      const std::string text = "\"" + std::string(at, 'a') + raw + std::string(19 - at, 'b') + "\"";
      const auto strict = parse_json_strict(text);
      JsonScanner scanner(text);
      const auto read = scanner.read_string();
      // Here the scanner must agree with the strict reader both ways, not merely decline more.
      ASSERT_EQ(read.has_value() && scanner.at_end(), strict.has_value()) << at << " " << raw;
      if (!strict) continue;
      EXPECT_EQ(*read, strict->get<std::string>()) << at << " " << raw;
      EXPECT_EQ(*read, std::string(at, 'a') + decoded + std::string(19 - at, 'b')) << at << " " << raw;
    }
  }
  // A string that ends inside a block, and one cut off before its quote.
  JsonScanner ended(R"(["abcdefghijk","x"])");
  // The closing quote comes after 11 letters with more text behind it, so a block read that runs
  // past the quote must not add those bytes to the string.
  ASSERT_TRUE(ended.enter_array() && ended.next_element());
  EXPECT_EQ(ended.read_string(), "abcdefghijk");
  EXPECT_FALSE(scans_whole("\"abcdefghijklmnopqrstuvw"));
}

// More keys than the filter has bits: every repeat is still found, and no distinct key is taken
// for a repeat.
TEST(JsonScanner, RepeatedKeysAmongManyAreFound) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i)
    keys.push_back("k" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), 'x'));
  keys.push_back("");
  std::string distinct = "{";
  // The text starts as a lone brace, so a size above 1 means a key is already there and a comma is
  // due.
  for (const auto& key : keys) distinct += (distinct.size() > 1 ? ",\"" : "\"") + key + "\":1";
  EXPECT_TRUE(scans_whole(distinct + "}"));
  // The last index, 200, is the empty key, which must be remembered like the others.
  for (const std::size_t repeated :
       {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{199}, keys.size() - 1}) {
    const std::string text = distinct + ",\"" + keys[repeated] + "\":2}";
    EXPECT_FALSE(scans_whole(text)) << keys[repeated];
    EXPECT_FALSE(parse_json_strict(text)) << keys[repeated];
  }
  // Each object has its own keys: the same key in a sibling or a nested object is no repeat.
  EXPECT_TRUE(scans_whole(R"({"a":{"a":1,"b":{"a":2}},"b":[{"a":1},{"a":2}]})"));
}

}  // namespace
}  // namespace corvane
