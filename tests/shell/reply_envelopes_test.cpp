#include "shell/reply_envelopes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(ReplyEnvelopes, WaitingPartsJoinIntoTheLastOnesEnvelope) {
  struct Case {
    const char* what;
    std::vector<std::string> envelopes;
    std::string joined;
  };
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

}  // namespace
}  // namespace corvane
