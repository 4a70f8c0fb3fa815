#include "health/live/live_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "health/live/live_limits.h"
#include "health/live/live_samples.h"
#include "support/process_crowd.h"
#include "support/shell_commands.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/child_process.h"
#include "util/json_reader.h"
#include "util/utf8.h"

namespace corvane {
namespace {

using namespace testing;

// A sleep that ends the script after its first tick by killing the shell that called it.
constexpr const char* kEndAfterOneTick = "#!/bin/sh\nkill -9 $PPID\n";

class LiveScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
    write_file(dir_ / "live.sh", std::string(live_monitor_script()));
    write_executable(dir_ / "sleep", kEndAfterOneTick);
  }

  // The script's output under `shell` with `awk` in place of /usr/bin/awk, fed on standard input
  // as `sh -s` gets it, ended after one tick (or as the `sleep` stand-in says).
  std::string one_tick(const std::string& shell, const std::string& awk, std::size_t run,
                       const std::string& sleep = "sleep") {
    const auto runner = dir_ / ("run-" + std::to_string(run) + ".sh");
    write_file(runner, "set -e\nmount --bind '" + (dir_ / sleep).string() + "' /usr/bin/sleep\nmount --bind /usr/bin/" +
                           awk + " /usr/bin/awk\nexec " + shell + " -s < '" + (dir_ / "live.sh").string() + "'\n");
    return run_command("unshare -mu sh '" + runner.string() + "' 2>/dev/null");
  }

  TempDir dir_;
};

TEST_F(LiveScript, FixedHeaderAndEnvironment) {
  const std::string_view script = live_monitor_script();
  EXPECT_TRUE(script.starts_with("# Corvane — read-only live monitor, version 1.\n"));
  EXPECT_NE(script.find("\nLC_ALL=C\nexport LC_ALL\nPATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
                        "export PATH\n"),
            std::string_view::npos);
  EXPECT_EQ(script.find("cmdline"), std::string_view::npos);
  EXPECT_NE(script.find("-lt " + std::to_string(kLiveScriptTicks) + " "), std::string_view::npos);
}

// The tick's one line: {"v":1,"t":<digits>,"s":{"stat":"…","mem":"…","load":"…","net":"…",
// "disk":"…","procs":"…"}} and a line feed, the sections' texts being anything but line feeds.
// Checked piece by piece: libstdc++'s regex recurses once per character of a [^\n]* and runs out
// of stack over a line this long.
::testing::AssertionResult has_tick_layout(std::string_view output) {
  if (output.empty() || output.find('\n') != output.size() - 1)
    return ::testing::AssertionFailure() << "not one whole line";
  const std::string_view line = output.substr(0, output.size() - 1);
  constexpr std::string_view kHead = R"({"v":1,"t":)";
  if (!line.starts_with(kHead)) return ::testing::AssertionFailure() << "no version and time";
  std::size_t at = kHead.size();
  const std::size_t digits = line.find_first_not_of("0123456789", at);
  if (digits == std::string_view::npos || digits == at) return ::testing::AssertionFailure() << "no time";
  at = digits;
  constexpr std::string_view kFirst = R"(,"s":{"stat":")";
  if (line.substr(at, kFirst.size()) != kFirst)
    return ::testing::AssertionFailure() << "no stat section after the time";
  at += kFirst.size();
  for (const std::string_view section : {"mem", "load", "net", "disk", "procs"}) {
    const std::string separator = "\",\"" + std::string(section) + "\":\"";
    at = line.find(separator, at);
    if (at == std::string_view::npos)
      return ::testing::AssertionFailure() << "no " << section << " section in its place";
    at += separator.size();
  }
  constexpr std::string_view kTail = R"("}})";
  if (line.size() < at + kTail.size() || !line.ends_with(kTail))
    return ::testing::AssertionFailure() << "no end after procs";
  return ::testing::AssertionSuccess();
}

TEST(LiveScriptLayout, TakesTheOneTickLineAndNothingElse) {
  const std::string good =
      R"({"v":1,"t":1765000000,"s":{"stat":"cpu 1 2","mem":"MemTotal: 1","load":"0.1 \"}}","net":"","disk":"sda 1 2",)"
      R"("procs":"1 (sh) S"}})";
  EXPECT_TRUE(has_tick_layout(good + "\n"));
  EXPECT_FALSE(has_tick_layout(good)) << "no line feed";
  EXPECT_FALSE(has_tick_layout(good + "\n" + good + "\n")) << "a second line";
  EXPECT_FALSE(has_tick_layout(std::string(good).insert(40, "\n") + "\n")) << "a line feed inside";
  struct Case {
    const char* why;
    std::string line;
  };
  const std::vector<Case> bad = {
      {"another version", R"({"v":2,"t":1,"s":{"stat":"","mem":"","load":"","net":"","disk":"","procs":""}})"},
      {"no time", R"({"v":1,"t":,"s":{"stat":"","mem":"","load":"","net":"","disk":"","procs":""}})"},
      {"a time not a number", R"({"v":1,"t":1x,"s":{"stat":"","mem":"","load":"","net":"","disk":"","procs":""}})"},
      {"sections out of order", R"({"v":1,"t":1,"s":{"stat":"","load":"","mem":"","net":"","disk":"","procs":""}})"},
      {"a section missing", R"({"v":1,"t":1,"s":{"stat":"","mem":"","load":"","net":"","procs":""}})"},
      {"no end", R"({"v":1,"t":1,"s":{"stat":"","mem":"","load":"","net":"","disk":"","procs":""})"},
      {"the end inside the last separator",
       R"({"v":1,"t":1,"s":{"stat":"","mem":"","load":"","net":"","disk":"","procs":"}})"},
  };
  for (const Case& c : bad) EXPECT_FALSE(has_tick_layout(c.line + "\n")) << c.why;
}

TEST_F(LiveScript, OneTickUnderEveryShellAndAwk) {
  // Processes whose short names need every escape, or that the kernel's 15-byte cut left
  // without a whole last character, or that hold a line feed or what looks like a state.
  struct Named {
    std::string given;     // written to comm, which keeps 15 bytes
    std::string expected;  // the name a reading keeps
  };
  const std::vector<Named> names = {
      {"q\"b\\s\tt", "q\"b\\st"},
      {"abcdefghijklmn\xC3\xA9-worker", "abcdefghijklmn\uFFFD"},
      {"x\u65E5\u672C\u8A9E\u30EF\u30FC\u30AB\u30FC", "x\u65E5\u672C\u8A9E\u30EF\uFFFD"},
      {"a\nb) R 1 (c", "ab) R 1 (c"},
      {"del\x7F\xFFz", "del\uFFFDz"},
  };
  auto dev_null = open_dev_null();
  ASSERT_TRUE(dev_null);
  std::vector<ChildProcess> named;
  for (const auto& name : names) {
    // A process may rename only itself, so the shell does, and then waits on a child.
    auto child = ChildProcess::spawn("sh", {"-c", "printf '%s' \"$1\" > /proc/$$/comm && sleep 600", "sh", name.given},
                                     {dev_null->get(), dev_null->get(), dev_null->get()});
    ASSERT_TRUE(child);
    const std::string comm = "/proc/" + std::to_string(child->pid()) + "/comm";
    ASSERT_TRUE(eventually([&] { return read_file(comm) == name.given.substr(0, 15) + "\n"; })) << read_file(comm);
    named.push_back(std::move(*child));
  }

  struct Variant {
    std::string shell, awk;
  };
  const std::vector<Variant> variants = {{"dash", "mawk"},       {"dash", "gawk"},       {"dash", "busybox"},
                                         {"busybox sh", "mawk"}, {"busybox sh", "gawk"}, {"busybox sh", "busybox"}};
  const std::int64_t before = std::time(nullptr);
  std::vector<std::future<std::string>> runs;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    runs.push_back(std::async(std::launch::async, [this, i, v = variants[i]] { return one_tick(v.shell, v.awk, i); }));
  }
  const std::regex disk_line(R"(^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|hd[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+) \d+ \d+$)");
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(variants[i].shell + " with " + variants[i].awk);
    // The names' bytes arrive as they are; the line reader hands the line on as UTF-8.
    const std::string output = to_valid_utf8(runs[i].get());
    ASSERT_TRUE(has_tick_layout(output)) << output.substr(0, 400);
    const auto document = parse_json_strict(output);
    ASSERT_TRUE(document) << document.error().to_string();
    const auto& s = (*document)["s"];
    EXPECT_GE((*document)["t"].get<std::int64_t>(), before);
    EXPECT_LE((*document)["t"].get<std::int64_t>(), std::time(nullptr));

    const std::string stat = s["stat"].get<std::string>();
    EXPECT_TRUE(stat.starts_with("cpu ")) << stat;
    EXPECT_FALSE(stat.ends_with("\n"));
    EXPECT_EQ(s["load"].get<std::string>().find('\n'), std::string::npos);
    EXPECT_EQ(s["net"].get<std::string>().find('|'), std::string::npos) << "the two header lines are dropped";
    for (const auto& line : {"MemTotal:", "MemAvailable:", "SwapTotal:"}) {
      EXPECT_NE(s["mem"].get<std::string>().find(line), std::string::npos) << line;
    }
    EXPECT_EQ(s["mem"].get<std::string>().find("Active:"), std::string::npos);
    std::istringstream disks(s["disk"].get<std::string>());
    for (std::string line; std::getline(disks, line);) EXPECT_TRUE(std::regex_match(line, disk_line)) << line;

    const auto reading = process_live_line(output, {});
    ASSERT_TRUE(reading) << reading.error();
    const TickCounters& counters = reading->counters;
    EXPECT_TRUE(counters.cpu);
    EXPECT_EQ(counters.per_core.size(), static_cast<std::size_t>(cpus));
    EXPECT_TRUE(counters.net_rx);
    EXPECT_TRUE(reading->sample.mem_total);
    EXPECT_TRUE(reading->sample.load1);
    EXPECT_GT(counters.processes.size(), 2u);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const auto pid = static_cast<std::uint32_t>(named[k].pid());
      ASSERT_TRUE(counters.processes.contains(pid)) << names[k].expected;
      EXPECT_EQ(counters.processes.at(pid).name, names[k].expected);
    }
    EXPECT_NE(s["procs"].get<std::string>().find(" " + names[0].given), std::string::npos) << "escaped, not changed";
  }
}

// A process table too big for one line under every shell and awk: each line stays within what
// the view reads, lists the processes it has room for, says how many it left out, and the second
// line compares with the first.
TEST_F(LiveScript, ACrowdOfProcessesFitsTheLineUnderEveryShellAndAwk) {
  constexpr std::size_t kCrowd = 20'000;
  const ProcessCrowd crowd(kCrowd, "php-fpm8.3");
  // Ends the script after its second tick: the first call only marks that it came.
  write_executable(dir_ / "sleep-twice",
                   "#!/bin/sh\nif [ -e \"$0.$PPID\" ]; then kill -9 $PPID; fi\n: > \"$0.$PPID\"\n");
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"dash", "mawk"}, {"dash", "gawk"}, {"busybox sh", "busybox"}};
  const LiveLimits limits;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const auto& [shell, awk] = variants[i];
    SCOPED_TRACE(shell + " with " + awk);
    std::istringstream output(to_valid_utf8(one_tick(shell, awk, 100 + i, "sleep-twice")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    TickCounters previous;
    for (const auto& line : lines) {
      EXPECT_LE(line.size(), limits.max_line_bytes);
      EXPECT_GT(line.size(), limits.max_line_bytes - 1024) << "room was left unused";
      auto reading = process_live_line(line, previous);
      ASSERT_TRUE(reading) << reading.error();
      const auto& cut = reading->sample.processes_cut;
      ASSERT_TRUE(cut);
      EXPECT_EQ(cut->listed, reading->counters.processes.size());
      EXPECT_GE(cut->listed + cut->left_out, kCrowd);
      previous = std::move(reading->counters);
    }
  }
}

}  // namespace
}  // namespace corvane
