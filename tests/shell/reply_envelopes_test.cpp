/*
 * Covers the envelopes that carry replies to the page, both singly and when several waiting ones
 * are joined into one. Small values are compared as exact text; long ones go out packed, so they
 * are parsed and unpacked by a local counterpart of the page's script before being compared. Parts
 * carry a "more" number, and joining keeps it only while no closing reply has arrived. An empty
 * string means that nothing could be joined.
 */
#include "shell/reply_envelopes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

TEST(ReplyEnvelopes, WaitingPartsJoinIntoTheLastOnesEnvelope) {
  struct Case {
    const char* what;
    std::vector<std::string> envelopes;
    std::string joined;
  };
  // With parts [1] and [2,3] under number 12, the arrays become [1,2,3] and "more" stays 12. A
  // closing success appends its own elements and drops "more", while a closing error replaces the
  // parts altogether.
  const std::vector<Case> cases = {
      {"parts and the closing reply",
       {part_envelope(7, R"([{"id":"a"},{"id":"b"}])"), part_envelope(7, R"([{"id":"c"}])"),
        reply_envelope(true, R"([{"id":"d"}])")},
       R"({"ok":true,"value":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}]})"},
      {"parts only: the page asks again",
       {part_envelope(12, "[1]"), part_envelope(12, "[2,3]")},
       R"({"ok":true,"more":12,"value":[1,2,3]})"},
      {"an empty closing run", {part_envelope(3, "[1]"), reply_envelope(true, "[]")}, R"({"ok":true,"value":[1]})"},
      {"empty runs first", {part_envelope(3, "[]"), reply_envelope(true, "[2]")}, R"({"ok":true,"value":[2]})"},
      {"a closing error stands alone",
       {part_envelope(3, "[1]"), reply_envelope(false, R"({"kind":"database","message":"gone"})")},
       R"({"ok":false,"error":{"kind":"database","message":"gone"}})"},
      {"texts beyond ASCII stay escaped",
       {part_envelope(1, "[\"caf\xC3\xA9\"]"), reply_envelope(true, "[\"]}\"]")},
       R"({"ok":true,"value":["caf\u00e9","]}"]})"},
      {"a value that is no array is not joined", {part_envelope(1, "[1]"), reply_envelope(true, "{}")}, ""},
      {"nothing waiting", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined_envelopes(c.envelopes), c.joined) << c.what;
}

// What the page's script does with a packed envelope, on the same JSON.
nlohmann::ordered_json unpacked(const nlohmann::ordered_json& value, const nlohmann::ordered_json& shapes) {
  // Scalars were packed unchanged and end the recursion. Every array, even one for an empty list
  // or object, carries a tag, so back() has an element to read.
  if (!value.is_array()) return value;
  const auto& tag = value.back();
  nlohmann::ordered_json built = tag == -1 ? nlohmann::ordered_json::array() : nlohmann::ordered_json::object();
  // Stops one short of the end because the last element is the tag. With shapes [["a","b"]], the
  // value [1,"x",0] becomes {"a":1,"b":"x"}.
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if (tag == -1) {
      built.push_back(unpacked(value[i], shapes));
    } else {
      built[shapes.at(tag.get<std::size_t>()).at(i).get<std::string>()] = unpacked(value[i], shapes);
    }
  }
  return built;
}

TEST(ReplyEnvelopes, LongValuesGoPackedAndComeBackTheSame) {
  std::string list = "[";
  // Each element mixes what packing could spoil: an escaped and a raw non-ASCII letter, quotes and
  // brackets inside a string, nested and empty containers, null, a negative zero and an exponent.
  for (int i = 0; i < 400; ++i) {
    if (i) list += ',';
    list += R"({"id":"srv-)" + std::to_string(i) + R"(","name":"caf\u00e9 )" + "\xC3\xA9" + R"( \"q\" ]},",)" +
            R"("tags":["a","b"],"sites":[{"name":"x","aliases":[]}],"ssh":null,"port":)" + std::to_string(i) +
            R"(,"load":-0.0,"health":{"status":"ok","cpu":1.5e-7,"stale":false,"empty":{}}})";
  }
  list += ']';
  // Guards the premise of the test: a shorter list would be sent plain and the packed checks would
  // fail for the wrong reason.
  ASSERT_GE(list.size(), kPackFromBytes);
  const auto original = nlohmann::ordered_json::parse(list);

  const std::string reply = reply_envelope(true, list);
  const std::string part = part_envelope(9, list);
  EXPECT_TRUE(reply.starts_with(R"({"ok":true,"packed":)")) << reply.substr(0, 40);
  EXPECT_TRUE(part.starts_with(R"({"ok":true,"more":9,"packed":)")) << part.substr(0, 40);
  for (const std::string& envelope : {reply, part}) {
    // Still ASCII only, and shorter by most of the keys.
    EXPECT_TRUE(std::ranges::none_of(envelope, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    // Holds even though each raw two-byte letter grows to a six-character escape.
    EXPECT_LT(envelope.size(), list.size() * 2 / 3);
    const auto parsed = nlohmann::ordered_json::parse(envelope);
    // The ordered JSON type keeps insertion order, so the order of keys takes part in this
    // comparison as well.
    EXPECT_EQ(unpacked(parsed.at("packed"), parsed.at("shapes")), original);
  }
  // Waiting packed parts go side by side, each with its shapes; a closing error still stands alone.
  const auto joined = [&](const std::vector<std::string>& waiting) {
    // Flattens a joined envelope into one list. Its entries may be packed or plain, and each
    // packed entry is unpacked with its own shapes because tag numbers start again in every
    // envelope.
    const auto envelope = nlohmann::ordered_json::parse(joined_envelopes(waiting));
    auto elements = nlohmann::ordered_json::array();
    for (const auto& each : envelope.at("joined")) {
      const auto value = each.contains("packed") ? unpacked(each.at("packed"), each.at("shapes")) : each.at("value");
      for (const auto& element : value) elements.push_back(element);
    }
    // A missing "more" becomes JSON null, which tells a finished reply from one the page must ask
    // about again.
    return std::pair{envelope.contains("more") ? envelope.at("more") : nullptr, elements};
  };
  auto twice = original;
  for (const auto& element : original) twice.push_back(element);
  EXPECT_EQ(joined({part, part}), std::pair(nlohmann::ordered_json(9), twice));
  auto with_one = original;
  with_one.push_back(1);
  EXPECT_EQ(joined({part, reply_envelope(true, "[1]")}), std::pair(nlohmann::ordered_json(nullptr), with_one));
  const std::string failed = reply_envelope(false, R"({"kind":"database","message":"gone"})");
  EXPECT_EQ(joined_envelopes(std::vector<std::string>{part, failed}), failed);
  // A long object is packed like a list, but its outer value is not an array, so it still cannot
  // be joined with the part before it.
  const std::string object = R"({"list":)" + list + "}";
  EXPECT_TRUE(reply_envelope(true, object).starts_with(R"({"ok":true,"packed":)"));
  EXPECT_EQ(joined_envelopes(std::vector<std::string>{part, reply_envelope(true, object)}), "");
  // Short values, errors and what cannot be packed keep the plain envelope.
  EXPECT_EQ(reply_envelope(true, R"([{"a":1}])"), R"({"ok":true,"value":[{"a":1}]})");
  // The message alone has as many bytes as the packing threshold, so it is the error flag and not
  // the size that keeps this envelope plain.
  const std::string long_error = R"({"kind":"internal","message":")" + std::string(kPackFromBytes, 'x') + "\"}";
  EXPECT_EQ(reply_envelope(false, long_error), R"({"ok":false,"error":)" + long_error + "}");
  // Long enough to pack, but the key is one the packer refuses, so the part falls back to the
  // plain value without losing its "more" number.
  const std::string unpackable = R"([{"__proto__":")" + std::string(kPackFromBytes, 'x') + "\"}]";
  EXPECT_EQ(part_envelope(2, unpackable), R"({"ok":true,"more":2,"value":)" + unpackable + "}");
}

}  // namespace
}  // namespace corvane
