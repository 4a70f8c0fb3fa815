#include "health/live/live_tick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {
namespace {

std::string describe(const std::expected<LiveTick, std::string>& read) {
  if (!read) return "error: " + read.error();
  return "v " + std::to_string(read->v) + " t " + std::to_string(read->t) + " stat[" + read->stat + "] mem[" +
         read->mem + "] load[" + read->load + "] net[" + read->net + "] disk[" + read->disk + "] procs[" + read->procs +
         "]";
}

// The scan takes the usual line, and every line reads as the full reader reads it: the same
// values, or the same message.
TEST(LiveTick, ReadsAsTheFullReaderReads) {
  const std::vector<std::string> lines = {
      // The script's own shape, escapes in the texts.
      R"({"v":1,"t":1700000000,"s":{"stat":"cpu  1 2 3 4\ncpu0 1 2 3 4","mem":"MemTotal: 1 kB","load":"0.1 0.2 0.3 1/2 3",)"
      R"("net":"  eth0: 1 2 3","disk":"vda 1 2","procs":"7 1 2 3 a \"q\" \\ \t b\n8 1 1 1 \u00e9x"}})",
      // Members in another order, white space, unknown members and sections of any kind.
      " \t{ \"s\" : { \"extra\":\"x\", \"procs\":\"\" } , \"x\":{\"y\":[1,true,null]}, \"t\":-9223372036854775808, "
      "\"v\":1 }\r\n",
      // Taken by the full reader only: an escaped key, a fraction in an unknown member, a surrogate pair.
      R"({"v":1,"t":5,"s":{"st\u0061t":"cpu  1"}})",
      R"({"v":1,"t":5,"x":1.5,"s":{}})",
      R"({"v":1,"t":5,"s":{"procs":"1 1 1 1 \ud83d\ude00"}})",
      // Refused, each with the full reader's message.
      R"({"v":1,"t":5,"s":{}} x)",
      R"({"v":1,"v":1,"t":5,"s":{}})",
      R"({"v":1,"t":5,"s":{"stat":"1","stat":"2"}})",
      R"({"v":1,"t":5,"s":{"stat":"1","st\u0061t":"2"}})",
      R"({"v":1.0,"t":5,"s":{}})",
      R"({"v":1,"t":9223372036854775808,"s":{}})",
      R"({"v":1,"t":-9223372036854775809,"s":{}})",
      R"({"v":1,"t":01,"s":{}})",
      R"({"v":1,"t":"5","s":{}})",
      R"({"t":5,"s":{}})",
      R"({"v":1,"s":{}})",
      R"({"v":1,"t":5})",
      R"({"v":1,"t":5,"s":[]})",
      R"({"v":1,"t":5,"s":{"stat":5}})",
      R"({"v":1,"t":5,"s":{"extra":null}})",
      R"({"v":2,"t":5,"s":{}})",
      R"({"v":2,"t":5,"s":{"stat":5}})",
      R"({"v":1,"t":5,"s":{"stat":"a)"
      "\x01"
      R"("}})",
      R"({"v":1,"t":5,"s":{"stat":"a\x"}})",
      R"({"v":1,"t":5,"s":{"stat":"a"})",
      R"([1,2])",
      "",
  };
  for (const auto& line : lines) {
    EXPECT_EQ(describe(read_live_tick(line)), describe(read_live_tick_fully(line))) << line;
  }
  EXPECT_TRUE(scan_live_tick(lines[0]));
  EXPECT_TRUE(scan_live_tick(lines[1]));
  const auto usual = read_live_tick(lines[0]);
  ASSERT_TRUE(usual);
  EXPECT_EQ(usual->procs, "7 1 2 3 a \"q\" \\ \t b\n8 1 1 1 \xc3\xa9x");
  EXPECT_EQ(read_live_tick(lines[2])->stat, "cpu  1");
  EXPECT_EQ(read_live_tick(R"({"v":2,"t":5,"s":{}})").error(), "Unsupported live data version 2");
}

// A line refused for its version alone tells which one; any other refusal does not.
TEST(LiveTick, TheVersionOfARefusedLine) {
  for (const auto& [line, version] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {R"({"v":2,"t":5,"s":{}})", 2},
           {R"({"v":-9223372036854775808,"t":5,"s":{}})", INT64_MIN},
           {R"({"v":2,"t":5})", std::nullopt},
           {R"({"v":2.0,"t":5,"s":{}})", std::nullopt},
           {"{broken", std::nullopt},
       }) {
    const auto read = read_live_tick(line);
    ASSERT_FALSE(read) << line;
    EXPECT_EQ(unsupported_live_version(read.error()), version) << line;
  }
  EXPECT_EQ(unsupported_live_version("Unsupported live data version 2 and more"), std::nullopt);
}

}  // namespace
}  // namespace corvane
