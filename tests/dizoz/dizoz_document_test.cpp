/*
 * Checks how loosely typed JSON from the Dizoz API becomes plain values and clear errors. The
 * lenient readers take a pointer to a parsed value and give an optional, so absence and an
 * unusable type look the same to the caller. The document reader accepts repeated keys that the
 * strict reader refuses, and lists where each was found so that later steps can decide what they
 * spoil. The last test pins the exact wording of type errors, which the paging code passes on as
 * its own error detail.
 */
#include "dizoz/dizoz_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Unwraps the result unchecked, so the text must be JSON that the strict reader accepts, without
// repeated keys.
Json json(std::string_view text) { return parse_json_strict(text).value(); }

TEST(LenientConversions, TextIntegerAndBooleanFromEveryKind) {
  struct Case {
    std::string value;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    std::optional<bool> boolean;
  };
  // The three conversions follow different rules. Integers in a string are trimmed, even of the
  // Unicode spaces U+00A0 and U+2003, while booleans are not: " 42 " gives 42, but " true" gives
  // nothing. A string counts as a boolean only for certain words, so "y" has none, whereas the
  // number 2 is true. 22.0 keeps its text but is no integer, and 18446744073709551615 exceeds the
  // signed range, so it has neither integer nor boolean.
  const std::vector<Case> cases = {
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"\"22\"", "22", 22, std::nullopt},
      {"\" 42 \"", " 42 ", 42, std::nullopt},
      {"\"\\u00a042\\u2003\"",
       "\xC2\xA0"
       "42\xE2\x80\x83",
       42, std::nullopt},
      {"\"+7\"", "+7", 7, std::nullopt},
      {"\"-7\"", "-7", -7, std::nullopt},
      {"\"-\"", "-", std::nullopt, std::nullopt},
      {"\"\"", "", std::nullopt, std::nullopt},
      {"\"abc\"", "abc", std::nullopt, std::nullopt},
      {"\"9223372036854775807\"", "9223372036854775807", 9223372036854775807LL, std::nullopt},
      {"\"9223372036854775808\"", "9223372036854775808", std::nullopt, std::nullopt},
      {"\"-9223372036854775808\"", "-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"\"YES\"", "YES", std::nullopt, true},
      {"\"True\"", "True", std::nullopt, true},
      {"\"1\"", "1", 1, true},
      {"\"no\"", "no", std::nullopt, false},
      {"\"0\"", "0", 0, false},
      {"\"y\"", "y", std::nullopt, std::nullopt},
      {"\" true\"", " true", std::nullopt, std::nullopt},
      {"22", "22", 22, true},
      {"0", "0", 0, false},
      {"2", "2", 2, true},
      {"2.5", "2.5", std::nullopt, std::nullopt},
      {"22.0", "22.0", std::nullopt, std::nullopt},
      {"18446744073709551615", "18446744073709551615", std::nullopt, std::nullopt},
      {"true", "true", std::nullopt, true},
      {"false", "false", std::nullopt, false},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\":1}", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json value = json(c.value);
    EXPECT_EQ(read_lenient_string(&value), c.text) << c.value;
    EXPECT_EQ(read_lenient_i64(&value), c.integer) << c.value;
    EXPECT_EQ(read_lenient_bool(&value), c.boolean) << c.value;
  }
  // A null pointer gives the same answer as a JSON null.
  EXPECT_EQ(read_lenient_string(nullptr), std::nullopt);
  EXPECT_EQ(read_lenient_i64(nullptr), std::nullopt);
  EXPECT_EQ(read_lenient_bool(nullptr), std::nullopt);
}

// " 42" is refused here but accepted by read_lenient_i64, so trimming is not this parser's work.
// Leading zeros do not switch to octal: "0042" is 42.
TEST(ParseDecimal, SignDigitsAndRangeWithoutTrimming) {
  EXPECT_EQ(parse_decimal_i64("0042"), 42);
  EXPECT_EQ(parse_decimal_i64("+17"), 17);
  EXPECT_EQ(parse_decimal_i64("-5"), -5);
  EXPECT_EQ(parse_decimal_i64(" 42"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("17a"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("+"), std::nullopt);
  EXPECT_EQ(parse_decimal_i64("9223372036854775808"), std::nullopt);
}

TEST(DizozDocument, RecordsRepeatedKeysWhereTheyAreInsteadOfRefusing) {
  const auto document = parse_dizoz_document(
      R"({"data":[{"id":1},{"id":2,"attributes":{"name":"a","name":"b"}}],"meta":{},"meta":{"x":1}})");
  ASSERT_TRUE(document) << document.error().to_string();
  ASSERT_EQ(document->duplicates.size(), 2u);
  // Array positions appear in the path as decimal text, so the second item of data is "1". The
  // path names the object that holds the repeated key, and the key itself is kept apart.
  EXPECT_EQ(document->duplicates[0].object_path, (std::vector<std::string>{"data", "1", "attributes"}));
  EXPECT_EQ(document->duplicates[0].key, "name");
  EXPECT_EQ(document->duplicates[1].object_path, std::vector<std::string>{});
  EXPECT_EQ(document->duplicates[1].key, "meta");
  // The value read last is kept.
  EXPECT_EQ(document->value["data"][1]["attributes"]["name"], "b");
  EXPECT_EQ(document->value["meta"]["x"], 1);

  const std::vector<std::string> item{"data", "1"};
  // The prefix is cut off: data/1/attributes becomes attributes, relative to the item. The
  // repeated "meta" sits at the root, outside the item, and is left out.
  const auto below = duplicates_below(document->duplicates, item);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].object_path, std::vector<std::string>{"attributes"});
  // An empty path asks about the root object itself, so the repeated "name" further down does not
  // count.
  EXPECT_EQ(repeated_key_at(document->duplicates, {}), "meta");

  // The strict reader still refuses repeated keys, and trailing text is refused here too.
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_dizoz_document(R"({"a":1} x)"));
  EXPECT_FALSE(parse_dizoz_document(""));
}

TEST(InvalidTypeMessage, NamesWhatWasFoundAndExpected) {
  // Strings are shown in quotes, numbers and booleans in backticks, and null, maps and sequences
  // by kind alone.
  EXPECT_EQ(invalid_type_message(json("\"x\""), "struct Page"), "invalid type: string \"x\", expected struct Page");
  EXPECT_EQ(invalid_type_message(json("5"), "struct Page"), "invalid type: integer `5`, expected struct Page");
  EXPECT_EQ(invalid_type_message(json("1.5"), "a sequence"), "invalid type: floating point `1.5`, expected a sequence");
  EXPECT_EQ(invalid_type_message(json("null"), "a sequence"), "invalid type: null, expected a sequence");
  EXPECT_EQ(invalid_type_message(json("{}"), "a sequence"), "invalid type: map, expected a sequence");
  EXPECT_EQ(invalid_type_message(json("[]"), "struct Page"), "invalid type: sequence, expected struct Page");
  EXPECT_EQ(invalid_type_message(json("true"), "struct Page"), "invalid type: boolean `true`, expected struct Page");
}

}  // namespace
}  // namespace corvane
