/*
 * Checks the JSON output side: number formatting, the JsonWriter calls with their field helpers,
 * string escaping and the rewriting of finished JSON into ASCII. The writer places commas itself
 * as values are added, and a key must be followed by its value, which may be an object or array.
 * Expected texts are exact, and some results are read back to show that the value survived.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/json_reader.h"

namespace corvane {
namespace {

// Plain notation runs from 0.00001 up to below 1e16, with ".0" added to whole numbers so they read
// back as floats; outside that range an exponent is used.
TEST(JsonDouble, ShortestFormThatReadsBack) {
  const std::vector<std::pair<double, std::string>> cases = {
      {80.0, "80.0"},
      {0.25, "0.25"},
      {1e21, "1e21"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {41.0, "41.0"},
      {12345678.9, "12345678.9"},
      {-1.5e-7, "-1.5e-7"},
      {1.2345e-5, "0.000012345"},
      {-3e100, "-3e100"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_json_double(value), text) << value;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
  // JSON has no spelling for NaN or infinity, so they become null.
  EXPECT_EQ(format_json_double(std::nan("")), "null");
  EXPECT_EQ(format_json_double(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_json_double(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, CompactObjectsInCallerOrder) {
  JsonWriter w;
  w.begin_object();
  write_string_field(w, "z", "last\"\\\n\t\x01\x1f/é");
  write_i64_field(w, "a", -5);
  write_u64_field(w, "big", std::numeric_limits<std::uint64_t>::max());
  // A NaN that is present and a missing value on the next line both come out as null, so a reader
  // cannot tell them apart.
  write_opt_f64_field(w, "nan", std::nan(""));
  write_opt_f64_field(w, "none", std::nullopt);
  write_opt_u64_field(w, "u", 7);
  write_bool_field(w, "t", true);
  write_opt_bool_field(w, "b", std::nullopt);
  const std::vector<std::string> list = {"x", "y"};
  write_string_list_field(w, "list", list);
  w.key("nested");
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.f64_value(2.0);
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\"z\":\"last\\\"\\\\\\n\\t\\u0001\\u001f/é\",\"a\":-5,\"big\":18446744073709551615,\"nan\":null,"
            "\"none\":null,\"u\":7,\"t\":true,\"b\":null,\"list\":[\"x\",\"y\"],\"nested\":[{},2.0]}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  JsonWriter w;
  // The literal is split because b is a hex digit and would otherwise be taken into the \xFF
  // escape. The stray FF and the cut-off C3 each become one U+FFFD.
  w.string_value(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(w.text(),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

TEST(JsonWriter, ControlCharactersUseShortEscapes) {
  std::string out;
  append_json_string(out, "\b\f\r\x7f");
  EXPECT_EQ(out, "\"\\b\\f\\r\x7f\"");
}

// The same values, written in ASCII only; anything else passes through untouched.
TEST(JsonAsAscii, EscapesEveryCharacterBeyondAsciiAndKeepsTheValues) {
  // The leading "<" shows that the function appends: if it replaced the contents, dropping the
  // first character would spoil the result.
  const auto as_ascii = [](std::string_view json) {
    std::string out = "<";
    append_json_as_ascii(out, json);
    return out.substr(1);
  };
  // Characters above U+FFFF need two escapes: U+1F680 less 10000 hex is F680, whose upper bits
  // give d83d and lower ten bits de80. Escapes already present stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"Zoë","note":"a\"é\\"})", R"({"name":"Zo\u00eb","note":"a\"\u00e9\\"})"},
      {"[\"\xE2\x80\xA6\",\"\xC2\xB7\",\"\xEF\xBF\xBF\"]", R"(["\u2026","\u00b7","\uffff"])"},
      {"{\"\xF0\x9F\x9A\x80\":\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}", R"({"\ud83d\ude80":"\ud800\udc00\udbff\udfff"})"},
      {R"({"plain":[1,2.5,null,true]})", R"({"plain":[1,2.5,null,true]})"},
      {"", ""},
  };
  for (const auto& [json, expected] : cases) {
    const std::string written = as_ascii(json);
    EXPECT_EQ(written, expected) << json;
    // Where char is signed, bytes from 80 hex up are negative and would pass the comparison
    // without the cast.
    EXPECT_TRUE(std::ranges::all_of(written, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    if (!json.empty()) {
      EXPECT_EQ(Json::parse(written), Json::parse(json)) << json;
    }
  }
  // Not UTF-8: appended as it came, for the reader to judge.
  const std::string broken = "[\"a\xC3\"]";
  EXPECT_EQ(as_ascii(broken), broken);
}

}  // namespace
}  // namespace corvane
