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

// Bytes that are not UTF-8 are replaced line by line; the lines around them and the reading go on.
TEST(LiveLineReader, BytesThatAreNotUtf8AreReplacedInTheirLineOnly) {
  struct Case {
    std::string bad;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\xFF", "\uFFFD"},
      {"\xC0\x80", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80", "\uFFFD"},
      // A name the kernel cut inside a character, at a line's end and before a quote.
      {"abcdefghijklmn\xC3", "abcdefghijklmn\uFFFD"},
      {"n\xE2\x82\\\"", "n\uFFFD\\\""},
  };
  for (const auto& c : cases) {
    LiveLineReader reader(64);
    Collected got;
    // Split inside the bad bytes too, as a pipe may.
    const std::string input = "ok\n" + c.bad + "\r\n\xC3\xA9\n";
    for (std::size_t at = 0; at < input.size(); at += 4) {
      ASSERT_TRUE(reader.feed(std::string_view(input).substr(at, 4), got.handler()));
    }
    ASSERT_TRUE(reader.finish(got.handler()));
    EXPECT_EQ(got.lines, (std::vector<std::string>{"ok", c.expected, "\xC3\xA9"})) << ::testing::PrintToString(c.bad);
  }
  // A sequence left open at the end of output, and one inside a line skipped for its length.
  LiveLineReader open(16);
  Collected got;
  EXPECT_TRUE(open.feed("0123456789abcdefgh\xFF\nx\xF0\x9F\x98", got.handler()));
  EXPECT_TRUE(open.finish(got.handler()));
  EXPECT_EQ(got.lines, (std::vector<std::string>{"<too long>", "x\uFFFD"}));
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
