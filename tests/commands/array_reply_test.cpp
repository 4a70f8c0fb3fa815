#include "commands/array_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

struct Runs {
  std::vector<std::string> runs;  // the last one ends the reply
  std::string whole;
};

TEST(ArrayReply, JoinedRunsAreOneArray) {
  const std::vector<Runs> cases = {
      {{}, "[]"},
      {{"[]"}, "[]"},
      {{"[1,2]"}, "[1,2]"},
      {{"[1,2]", "[3]"}, "[1,2,3]"},
      {{"[]", "[4]", "[]"}, "[4]"},
      {{"[[1],{\"a\":[2]}]", "[]", "[\"]\",[]]"}, "[[1],{\"a\":[2]},\"]\",[]]"},
  };
  for (const Runs& c : cases) {
    ArrayReply reply({});
    EXPECT_FALSE(reply.parted());
    for (std::size_t i = 0; i < c.runs.size(); ++i) reply.add(c.runs[i], i + 1 == c.runs.size());
    const CommandReply done = reply.finish();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.json, c.whole) << "runs " << ::testing::PrintToString(c.runs);
  }
}

TEST(ArrayReply, PartsGoOutAsTheyComeAndTheReplyHoldsTheLast) {
  std::vector<std::string> parts;
  ArrayReply reply([&](std::string part) { parts.push_back(std::move(part)); });
  EXPECT_TRUE(reply.parted());
  reply.add("[1,2]", false);
  EXPECT_EQ(parts, std::vector<std::string>{"[1,2]"}) << "a part goes out before the next is written";
  reply.add("[]", false);
  reply.add("[3]", true);
  EXPECT_EQ(parts, (std::vector<std::string>{"[1,2]", "[]"}));
  EXPECT_EQ(reply.finish().json, "[3]");

  std::vector<std::string> none;
  ArrayReply single([&](std::string part) { none.push_back(std::move(part)); });
  single.add("[5]", true);
  EXPECT_EQ(single.finish().json, "[5]");
  EXPECT_TRUE(none.empty()) << "a reply of one run has no parts";
}

}  // namespace
}  // namespace corvane
