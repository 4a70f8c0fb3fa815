/*
 * Checks parse_json_strict and JsonFieldReader through their results alone. Text and optional
 * settings go in, and a Json value or an error with message, line and column comes out;
 * JsonFieldReader::of then wraps an object so that typed getters can accept or refuse single
 * fields. Case tables fix messages and positions, and some tests pass pointers through which the
 * parser hands back partial values and duplicate keys.
 */
#include "util/json_reader.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(JsonReader, KeepsIntegersAndDoublesApart) {
  // The kind follows the spelling: 22 is an integer and 22.0 a float, though they are equal. The
  // value of big is 2^64 - 1, so it fits required_u64 but neither the signed nor the 32-bit
  // getter.
  const auto value = parse_json_strict(R"({"i":22,"f":22.0,"n":-3,"big":18446744073709551615,"s":"é"})");
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_TRUE((*value)["i"].is_number_integer());
  EXPECT_TRUE((*value)["f"].is_number_float());
  const auto reader = JsonFieldReader::of(*value);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->required_i64("i").value(), 22);
  EXPECT_FALSE(reader->required_i64("f"));
  EXPECT_FALSE(reader->required_u64("n"));
  EXPECT_EQ(reader->required_i64("n").value(), -3);
  EXPECT_EQ(reader->required_u64("big").value(), 18446744073709551615ULL);
  EXPECT_FALSE(reader->required_i64("big"));
  EXPECT_FALSE(reader->required_u32("big"));
  EXPECT_DOUBLE_EQ(reader->required_f64("i").value(), 22.0);
  EXPECT_EQ(reader->required_string("s").value(), "é");
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
  struct Case {
    std::string input;
    std::string message_part;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"a":2})", "duplicate key `a`", 1},
      {"{\"a\":1}\n trailing", "", 2},
      {"", "EOF", 1},
      {"{\"a\":", "EOF", 1},
      {"{\n\"a\": tru }", "", 2},
      {"\"\xFF\"", "", 1},
      {"{\"\xC0\xAF\":1}", "", 1},
      {"[\"\xED\xA0\x80\"]", "", 1},
      {"[\"\xF4\x90\x80\x80\"]", "", 1},
      {R"(["\uD800"])", "", 1},
      {R"({"\uDC00x":1})", "", 1},
      {"[1,]", "", 1},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_strict(c.input);
    ASSERT_FALSE(value) << c.input;
    // An empty message_part is found at position 0 of any message, so those cases check only the
    // refusal and its place.
    EXPECT_NE(value.error().message.find(c.message_part), std::string::npos) << value.error().message;
    EXPECT_EQ(value.error().line, c.line) << c.input;
    EXPECT_GE(value.error().column, 1u) << c.input;
    EXPECT_NE(value.error().to_string().find(" at line "), std::string::npos);
  }
}

TEST(JsonReader, MessagesNameTheFaultNotTheInput) {
  // The second string never gets its closing quote, so the text runs out inside it; the exact
  // match below shows that none of the 5000 letters reach the message.
  const std::string unterminated = "{\"a\":\"" + std::string(5000, 'x') + ": y";
  const auto eof = parse_json_strict(unterminated);
  ASSERT_FALSE(eof);
  EXPECT_EQ(eof.error().message, "EOF while parsing a value");
  const auto trailing = parse_json_strict("{\"a\":1} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters");
  // The object fills columns 1 to 7 and the space is column 8, so the x itself is blamed.
  EXPECT_EQ(trailing.error().column, 9u);
  const auto bad = parse_json_strict("[1, tru, 2]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "syntax error while parsing value - invalid literal");
  // Reading may stop after the first value when asked to.
  const auto first = parse_json_strict("{\"a\":1} {x", {.allow_trailing_text = true});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
}

TEST(JsonReader, NothingAfterTheValueAndNoLibraryWords) {
  using namespace std::string_literals;
  // The library stops at a NUL byte; the text does not end there.
  for (const std::string& text : {"{\"id\":1}\0junk"s, "{\"id\":1}\0"s, "[1] \0 "s}) {
    const auto value = parse_json_strict(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, "trailing characters");
  }
  EXPECT_EQ(parse_json_strict("{\"id\":1}\0junk"s).error().column, 9u);
  EXPECT_TRUE(parse_json_strict("{\"id\":1}\0junk"s, {.allow_trailing_text = true}));

  // 1e309 is well-formed but exceeds the largest double, about 1.8e308, so it must be refused
  // rather than read as infinity.
  const auto overflow = parse_json_strict("{\"id\":7,\"n\":1e309}");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message.find("json.exception"), std::string::npos) << overflow.error().message;
  EXPECT_NE(overflow.error().message.find("number overflow"), std::string::npos) << overflow.error().message;

  // Quoted input is cut, and what was read before the fault is there for whoever asks.
  const std::string key(400 * 1024, 'k');
  Json partial;
  const auto repeated = parse_json_strict("{\"id\":7,\"" + key + "\":1,\"" + key + "\":2}", {.partial = &partial});
  ASSERT_FALSE(repeated);
  // The 15 bytes through the opening backtick and 185 of the key make 200; the ellipsis replaces
  // the rest, closing backtick included.
  EXPECT_EQ(repeated.error().message, "duplicate key `" + std::string(185, 'k') + "\xE2\x80\xA6");
  EXPECT_EQ(partial["id"], 7);
}

TEST(JsonReader, DepthLimitRefusesDeepNesting) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const auto refused = parse_json_strict(deep, {.max_depth = 128});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("recursion limit"), std::string::npos);
  const std::string shallow = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse_json_strict(shallow, {.max_depth = 128}));
  // A duplicate inside a nested object is refused as well.
  EXPECT_FALSE(parse_json_strict(R"({"x":[{"k":1,"k":1}]})"));
}

// Faults that the reader finds itself are placed as exactly as the library's own, also in a
// text read to the end once before; what it records on the way is recorded once.
TEST(JsonReader, FaultsOfItsOwnAreWhereTheyStand) {
  struct Case {
    std::string input;
    std::string message;
    std::size_t line, column;
  };
  const std::vector<Case> cases = {
      {"{\"a\":1,\n  \"a\":2}", "duplicate key `a`", 2, 5},
      {"[1,\n[[[]]]]", "recursion limit exceeded", 2, 3},
      {"\n\n" + std::string(2000, ' ') + R"({"b":{"c":{},"c":{}}})", "duplicate key `c`", 3, 2016},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_strict(c.input, {.max_depth = 3});
    ASSERT_FALSE(value) << c.input;
    EXPECT_EQ(value.error().message, c.message) << c.input;
    EXPECT_EQ(value.error().line, c.line) << c.input;
    EXPECT_EQ(value.error().column, c.column) << c.input;
  }

  // Given a list to fill, the parser records the repeated k and reads on, so the nesting is what
  // fails. The object is level 1, and the third bracket of deep, at column 29, opens level 4.
  std::vector<JsonDuplicateKey> duplicates;
  const auto deep =
      parse_json_strict(R"({"d":{"k":1,"k":2},"deep":[[[[]]]]})", {.max_depth = 3, .duplicates = &duplicates});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().column, 29u);
  ASSERT_EQ(duplicates.size(), 1u);
  EXPECT_EQ(duplicates[0].key, "k");
}

// Optional getters treat null and a missing field alike, as success without a value, but a wrong
// kind is still an error. The list getter checks elements too, so [1] fails as a list of strings.
TEST(JsonFieldReader, MissingNullAndWrongKinds) {
  const auto value = parse_json_strict(R"({"a":null,"b":"x","c":[1],"d":["p","q"],"e":true})").value();
  const auto reader = JsonFieldReader::of(value).value();
  EXPECT_FALSE(reader.required_string("a"));
  EXPECT_EQ(reader.optional_string("a").value(), std::nullopt);
  EXPECT_EQ(reader.optional_string("missing").value(), std::nullopt);
  EXPECT_FALSE(reader.optional_i64("b"));
  EXPECT_EQ(reader.required_string("missing").error().message, "missing field `missing`");
  EXPECT_FALSE(reader.required_string_list("c"));
  EXPECT_EQ(reader.required_string_list("d").value(), (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(reader.required_bool("e").value(), true);
  EXPECT_FALSE(JsonFieldReader::of(Json::array()));
}

}  // namespace
}  // namespace corvane
