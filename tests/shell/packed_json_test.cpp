/*
 * Pins down the packed form of JSON, in which objects become arrays of their values and the key
 * lists are written once in a separate table of shapes. A helper appends the packed value, a
 * separator and the shapes to existing text, then splits them so that both halves can be compared
 * exactly. Input that cannot be packed has to be reported as a failure.
 */
#include "shell/packed_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
namespace {

// The two halves of the output: values with a tag at the end of each array, and the key lists
// those tags index.
struct Packed {
  std::string value;
  std::string shapes;
};

// What append_packed_json writes after a text already there, taken apart again.
std::optional<Packed> pack(std::string_view json) {
  constexpr std::string_view kBefore = "head:";
  constexpr std::string_view kBetween = "|between|";
  std::string out(kBefore);
  if (!append_packed_json(out, json, kBetween)) return std::nullopt;
  EXPECT_TRUE(out.starts_with(kBefore)) << out;
  // Searching from the end finds the separator that precedes the shapes.
  const std::size_t between = out.rfind(kBetween);
  EXPECT_NE(between, std::string::npos) << out;
  if (between == std::string::npos) return std::nullopt;
  return Packed{out.substr(kBefore.size(), between - kBefore.size()), out.substr(between + kBetween.size())};
}

TEST(PackedJson, EachShapeOfKeysIsNamedOnce) {
  struct Case {
    const char* what;
    std::string json;
    std::optional<Packed> packed;
  };
  // Each packed array ends in a tag: -1 for a list, otherwise the index of the object's shape.
  // Shapes are numbered as objects close, so in the nested case {} takes 0, {"b"} takes 1 and the
  // enclosing object takes 2. Number texts such as 2.50 and -0.0 are kept as written.
  const std::vector<Case> cases = {
      {"alike objects share one shape", R"([{"a":1,"b":"x"},{"a":2.50,"b":null}])",
       Packed{R"([[1,"x",0],[2.50,null,0],-1])", R"([["a","b"]])"}},
      {"a nested shape is named when it closes", R"({"s":[],"o":{},"t":[true,{"b":-0.0}]})",
       Packed{R"([[-1],[0],[true,[-0.0,1],-1],2])", R"([[],["b"],["s","o","t"]])"}},
      {"strings are kept as written", R"(["]\"},",{"k":"a,b\\","l":"\u00e9"}])",
       Packed{R"(["]\"},",["a,b\\","\u00e9",0],-1])", R"([["k","l"]])"}},
      {"the same keys in another order are another shape", R"([{"a":1,"b":2},{"b":3,"a":4}])",
       Packed{R"([[1,2,0],[3,4,1],-1])", R"([["a","b"],["b","a"]])"}},
      {"space between tokens", " [ 1 , { \"a\" : true } ]\n", Packed{R"([1,[true,0],-1])", R"([["a"]])"}},
      {"a bare value", "42", Packed{"42", "[]"}},
      {"a key with an escape", R"([{"\u0061":1}])", std::nullopt},
      {"a key the page would take for the prototype", R"([{"__proto__":{}}])", std::nullopt},
      {"nesting beyond the page's unpacking", std::string(65, '[') + std::string(65, ']'), std::nullopt},
      {"cut short", R"([{"a":1},)", std::nullopt},
      {"a key without its value", R"({"a" 1})", std::nullopt},
      {"an unclosed string", R"(["abc)", std::nullopt},
      {"text after the value", "[1] 2", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto packed = pack(c.json);
    // Asserted before the dereferences below, since both sides must hold a value or both must be
    // empty.
    ASSERT_EQ(packed.has_value(), c.packed.has_value()) << c.what;
    if (!packed) continue;
    EXPECT_EQ(packed->value, c.packed->value) << c.what;
    EXPECT_EQ(packed->shapes, c.packed->shapes) << c.what;
  }
  // The deepest nesting that still packs; the table holds 65 levels, one more, as a failure.
  EXPECT_TRUE(pack(std::string(64, '[') + std::string(64, ']')).has_value());
}

}  // namespace
}  // namespace corvane
