#include "health/live/live_line_reader.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Kind = LiveLineReader::LineKind;

struct Collected {
  std::vector<std::string> lines;  // "too long" for skipped ones
  LiveLineReader::LineHandler handler() {
    return [this](Kind kind, std::string_view line) {
      lines.push_back(kind == Kind::text ? std::string(line) : std::string("<too long>"));
      return true;
    };
  }
};

TEST(LiveLineReader, LinesAcrossChunksWithOneCarriageReturnRemoved) {
  LiveLineReader reader(262'144);
  Collected got;
  for (const std::string_view chunk : {"a\r\nb", "c\n\n d\r\r", "\ne", "\xC3", "\xA9\n", "tail"}) {
    ASSERT_TRUE(reader.feed(chunk, got.handler()));
  }
  ASSERT_TRUE(reader.finish(got.handler()));
  EXPECT_EQ(got.lines, (std::vector<std::string>{"a", "bc", "", " d\r", "e\xC3\xA9", "tail"}));
}

TEST(LiveLineReader, LengthLimitCountsTheLineWithoutItsEnd) {
  const std::size_t limit = 262'144;
  const std::string at_limit(limit, 'x');
  const std::string over(limit + 1, 'x');
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {at_limit + "\n", {at_limit}},
      {at_limit + "\r\n", {at_limit}},
      {over + "\n", {"<too long>"}},
      {over + "\r\n", {"<too long>"}},
      {std::string(300'000, 'y') + "\nnext\n", {"<too long>", "next"}},
  };
  for (const auto& c : cases) {
    LiveLineReader reader(limit);
    Collected got;
    // In small pieces, as a pipe delivers them.
    for (std::size_t at = 0; at < c.input.size(); at += 8192) {
      ASSERT_TRUE(reader.feed(std::string_view(c.input).substr(at, 8192), got.handler()));
    }
    EXPECT_EQ(got.lines, c.expected) << c.input.size();
  }
}

TEST(LiveLineReader, OutputThatIsNotUtf8EndsReading) {
  const std::vector<std::string> invalid = {"\xFF",       "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                            "\xE2\x82\n", "\x80"};
  for (const auto& bad : invalid) {
    LiveLineReader reader(16);
    Collected got;
    EXPECT_FALSE(reader.feed("ok\n" + bad + "\nnever\n", got.handler())) << testing::PrintToString(bad);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"ok"}));
  }
  // Also inside a line that is being skipped for its length.
  LiveLineReader reader(4);
  Collected got;
  EXPECT_FALSE(
      reader.feed("0123456789\xFF"
                  "abc\n",
                  got.handler()));
  EXPECT_TRUE(got.lines.empty());
  // A sequence left open at the end of output.
  LiveLineReader open(16);
  EXPECT_TRUE(open.feed("\xF0\x9F\x98", got.handler()));
  EXPECT_FALSE(open.finish(got.handler()));
}

TEST(LiveLineReader, AHandlerCanStopTheReading) {
  LiveLineReader reader(16);
  std::vector<std::string> seen;
  const auto stop_after_one = [&](Kind, std::string_view line) {
    seen.emplace_back(line);
    return false;
  };
  EXPECT_FALSE(reader.feed("one\ntwo\n", stop_after_one));
  EXPECT_EQ(seen, (std::vector<std::string>{"one"}));
}

}  // namespace
}  // namespace corvane
