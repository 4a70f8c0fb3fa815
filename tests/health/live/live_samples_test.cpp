/*
 * Feeds hand-written live lines to process_live_line and checks both halves of what comes back:
 * the sample to show and the counters to keep for the next line. Rates come from the difference
 * between two lines, so a rate test reads a first line, takes its counters and passes them in with
 * a second line. The line text is built from a map of sections, which lets a test replace or drop
 * one section and leave the rest at known numbers. Lines that cannot be read are checked by their
 * error text.
 */
#include "health/live/live_samples.h"

#include <gtest/gtest.h>

#include <functional>

#include "util/json_reader.h"

namespace corvane {
namespace {

// One live line as the script prints it: {"v":1,"t":t,"s":{...}}.
std::string tick_line(std::int64_t t, const std::map<std::string, std::string>& sections) {
  // Starting from an object keeps "s" an object even when the map has no sections.
  Json s = Json::object();
  for (const auto& [name, text] : sections) s[name] = text;
  return Json{{"v", 1}, {"t", t}, {"s", s}}.dump();
}

// In use is total less available: 400000 - 100000 = 300000 kB, or 75%. Swap works the same way,
// 1000 - 250 = 750 kB, which is 768,000 bytes.
const std::string kMem = "MemTotal: 400000 kB\nMemAvailable: 100000 kB\nSwapTotal: 1000 kB\nSwapFree: 250 kB\n";

// The expected values below are worked out from these numbers, so a change here shifts them. The
// cpu line adds up to 1000 ticks, 800 of them idle. A procs line holds a pid, two tick counts that
// are added together, memory in pages, and the name.
std::map<std::string, std::string> base_sections() {
  return {
      {"stat", "cpu  100 0 100 800 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0\ncpu1 50 0 50 400 0 0 0 0\n"},
      {"mem", kMem},
      {"load", "0.50 0.40 0.30 1/200 999\n"},
      {"net", "    lo: 5000 10 0 0 0 0 0 0 5000 10 0 0 0 0 0 0\n  eth0: 1000 10 0 0 0 0 0 0 2000 10 0 0 0 0 0 0\n"},
      {"disk", "sda 100 200\nvda 10 20\n"},
      {"procs", "1 10 10 1000 init\n2 0 0 2000 php-fpm\n"},
  };
}

// A failed read is recorded without ending the test, and the caller gets an empty reading, so its
// own checks then run on default values.
LiveLineReading read_ok(const std::string& line, const TickCounters& previous) {
  auto reading = process_live_line(line, previous);
  EXPECT_TRUE(reading) << (reading ? "" : reading.error());
  return reading ? std::move(*reading) : LiveLineReading{};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> names(const std::vector<TopProcess>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.name);
  return out;
}

// The script says how many processes did not fit; the sample tells it with how many did.
TEST(LiveSamples, ACutProcessListIsTold) {
  // Besides a real count, the values cover zero, no section at all, a word and a negative number;
  // these four must leave processes_cut unset.
  for (const auto& [left, cut] : std::vector<std::pair<std::string, bool>>{
           {"12", true}, {"0", false}, {"", false}, {"x", false}, {"-3", false}}) {
    auto sections = base_sections();
    // The empty string stands for a line without the section, not for a section with empty text.
    if (!left.empty()) sections["procs_left"] = left;
    const auto reading = read_ok(tick_line(1000, sections), TickCounters{});
    ASSERT_EQ(reading.sample.processes_cut.has_value(), cut) << left;
    if (!cut) continue;
    EXPECT_EQ(reading.sample.processes_cut->listed, 2u);
    EXPECT_EQ(reading.sample.processes_cut->left_out, 12u);
  }
}

// Empty previous counters give nothing to subtract from, so rates must be absent rather than 0,
// while values that need a single line are already there.
TEST(LiveSamples, FirstLineHasNoRatesButMemoryLoadAndTopMem) {
  const auto first = read_ok(tick_line(1000, base_sections()), TickCounters{});
  const LiveSample& s = first.sample;
  EXPECT_EQ(s.t, 1000);
  EXPECT_FALSE(s.cpu_percent);
  EXPECT_FALSE(s.iowait_percent);
  EXPECT_TRUE(s.per_core.empty());
  EXPECT_FALSE(s.net_rx_bps);
  EXPECT_FALSE(s.net_tx_bps);
  EXPECT_FALSE(s.disk_read_bps);
  EXPECT_FALSE(s.disk_write_bps);
  EXPECT_TRUE(s.top_cpu.empty());
  EXPECT_EQ(s.mem_total, 409'600'000u);
  EXPECT_EQ(s.mem_used, 307'200'000u);
  EXPECT_EQ(s.mem_percent, 75.0);
  EXPECT_EQ(s.swap_total, 1'024'000u);
  EXPECT_EQ(s.swap_used, 768'000u);
  EXPECT_EQ(s.load1, 0.5);
  EXPECT_EQ(s.load15, 0.3);
  ASSERT_EQ(s.top_mem.size(), 2u);
  // 2000 pages of 4096 bytes over 409,600,000 bytes.
  EXPECT_EQ(s.top_mem[0].name, "php-fpm");
  EXPECT_EQ(s.top_mem[0].mem, 2.0);
  EXPECT_EQ(s.top_mem[1].mem, 1.0);

  // The counters kept for the next line.
  const TickCounters& c = first.counters;
  // These are raw totals, not rates. Disks are summed over devices, 100 + 10 = 110 sectors read
  // and 200 + 20 = 220 written, and a process keeps its two tick counts as one, 10 + 10 = 20.
  EXPECT_EQ(c.t, 1000);
  EXPECT_EQ(c.cpu, (CpuTotals{100, 0, 100, 800, 0, 0, 0, 0}));
  EXPECT_EQ(c.per_core.size(), 2u);
  EXPECT_EQ(c.net_rx, 1000u);  // lo left out
  EXPECT_EQ(c.net_tx, 2000u);
  EXPECT_EQ(c.disk_read, 110u);
  EXPECT_EQ(c.disk_write, 220u);
  EXPECT_EQ(c.processes.at(1), (ProcessCounters{20, 1000, "init"}));
}

// The cases share one earlier line at t 1000. Sections a case leaves alone repeat their old
// counters, so their differences are zero.
TEST(LiveSamples, RatesAgainstThePreviousLine) {
  const TickCounters previous = read_ok(tick_line(1000, base_sections()), TickCounters{}).counters;
  struct Case {
    std::string what;
    std::int64_t t;
    std::function<void(std::map<std::string, std::string>&)> change;
    std::function<void(const LiveSample&)> check;
  };
  const std::vector<Case> cases = {
      {"cpu and iowait shares", 1002,
       [](auto& s) { s["stat"] = "cpu  150 0 150 880 20 0 0 0\ncpu0 60 0 60 480 0 0 0 0\ncpu1 90 0 60 400 0 0 0 0\n"; },
       [](const LiveSample& s) {
         // 200 ticks, of which 100 idle or waiting and 20 waiting.
         EXPECT_EQ(s.cpu_percent, 50.0);
         EXPECT_EQ(s.iowait_percent, 10.0);
         // cpu0: 100 more, 80 idle; cpu1: 50 more, none idle.
         EXPECT_EQ(s.per_core, (std::vector<double>{20.0, 100.0}));
       }},
      {"one decimal, halves away from zero", 1002, [](auto& s) { s["stat"] = "cpu  200 0 100 1000 0 0 0 0\n"; },
       [](const LiveSample& s) {
         // 300 more ticks, 200 of them idle: 100 / 300 is 33.33, shown as 33.3.
         EXPECT_EQ(s.cpu_percent, 33.3);
         EXPECT_EQ(s.iowait_percent, 0.0);
         EXPECT_TRUE(s.per_core.empty()) << "two CPUs before, none now";
       }},
      {"a CPU more", 1002,
       [](auto& s) { s["stat"] = "cpu  150 0 150 880 0 0 0 0\ncpu0 60 0 60 480\ncpu1 90 0 60 400\ncpu2 1 1 1 1\n"; },
       [](const LiveSample& s) {
         // The total does not depend on the core list: 180 more ticks, 80 of them idle, give 100 /
         // 180 = 55.6.
         EXPECT_EQ(s.cpu_percent, 55.6);
         EXPECT_TRUE(s.per_core.empty());
       }},
      {"a core that did not move is left out", 1002,
       [](auto& s) { s["stat"] = "cpu  150 0 150 880 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0\ncpu1 90 0 60 400 0 0 0 0\n"; },
       [](const LiveSample& s) { EXPECT_EQ(s.per_core, (std::vector<double>{100.0})); }},
      {"a counter that went down", 1002,
       [](auto& s) {
         s["stat"] = "cpu  50 0 50 400 0 0 0 0\n";
         // Received falls from 1000 to 999 and loses its rate, while sent rises from 2000 to 3000
         // and keeps one: 1000 bytes over 2 seconds is 500.
         s["net"] = "eth0: 999 10 0 0 0 0 0 0 3000 10 0 0 0 0 0 0\n";
         s["disk"] = "sda 50 300\n";
       },
       [](const LiveSample& s) {
         EXPECT_FALSE(s.cpu_percent);
         EXPECT_FALSE(s.iowait_percent);
         EXPECT_FALSE(s.net_rx_bps);
         EXPECT_EQ(s.net_tx_bps, 500.0);
         EXPECT_FALSE(s.disk_read_bps);
         // Each counter on its own: 80 more sectors written in 2 seconds.
         EXPECT_EQ(s.disk_write_bps, 20480.0);
       }},
      {"eth0 received 1,000 bytes in one second", 1001,
       [](auto& s) { s["net"] = "eth0: 2000 10 0 0 0 0 0 0 2000 10 0 0 0 0 0 0\nlo: 9 9 9 9 9 9 9 9 9\n"; },
       [](const LiveSample& s) {
         EXPECT_EQ(s.net_rx_bps, 1000.0);
         EXPECT_EQ(s.net_tx_bps, 0.0);
       }},
      {"4 sectors read in 2 seconds", 1002, [](auto& s) { s["disk"] = "sda 104 200\nvda 10 20\n"; },
       [](const LiveSample& s) {
         // A sector counts as 512 bytes: 4 * 512 / 2 = 1024.
         EXPECT_EQ(s.disk_read_bps, 1024.0);
         EXPECT_EQ(s.disk_write_bps, 0.0);
       }},
      {"only lo listed", 1002, [](auto& s) { s["net"] = "lo: 6000 10 0 0 0 0 0 0 6000 10 0 0 0 0 0 0\n"; },
       [](const LiveSample& s) {
         // With no interface left to count, the rate is absent, which differs from a measured 0.
         EXPECT_FALSE(s.net_rx_bps);
         EXPECT_FALSE(s.net_tx_bps);
       }},
      {"the same t", 1000,
       [](auto& s) {
         s["stat"] = "cpu  150 0 150 880 20 0 0 0\n";
         s["net"] = "eth0: 5000 10 0 0 0 0 0 0 2000 10 0 0 0 0 0 0\n";
         s["procs"] = "1 500 500 1000 init\n2 0 0 2000 php-fpm\n3 9 9 3000 mysqld\n";
       },
       [](const LiveSample& s) {
         EXPECT_FALSE(s.net_rx_bps);
         EXPECT_FALSE(s.disk_read_bps);
         // The CPU share divides ticks by ticks, so it needs no elapsed time: 100 busy of 200.
         // Rates per second have no time to divide by and stay unset.
         EXPECT_EQ(s.cpu_percent, 50.0);
         // With all shares at 0, the order falls back to memory: 3000, 2000, then 1000 pages.
         EXPECT_EQ(names(s.top_cpu), (std::vector<std::string>{"mysqld", "php-fpm", "init"}));
         for (const auto& g : s.top_cpu) EXPECT_EQ(g.cpu, 0.0) << g.name;
       }},
      {"cpu shares and a restarted process", 1002,
       [](auto& s) { s["procs"] = "1 40 40 1000 init\n2 500 0 2000 php-fpm-new\n7 1 0 10 late\n"; },
       [](const LiveSample& s) {
         // init: 60 ticks in 2 seconds; pid 2 came back under another name.
         ASSERT_EQ(s.top_cpu.size(), 3u);
         EXPECT_EQ(s.top_cpu[0].name, "init");
         // 60 ticks in 2 seconds is 30 a second, and 100 a second is one full core.
         EXPECT_EQ(s.top_cpu[0].cpu, 30.0);
         EXPECT_EQ(s.top_cpu[1].name, "php-fpm-new");
         // The old counters of pid 2 belong to another name, so its 500 ticks are not taken as
         // work done since the last line. Pid 7 has no earlier counters and also starts at 0.
         EXPECT_EQ(s.top_cpu[1].cpu, 0.0);
         EXPECT_EQ(s.top_cpu[2].cpu, 0.0);
       }},
      {"shares are summed before rounding", 1002,
       [](auto& s) {
         s["procs"] = "1 10 10 1000 init\n10 0 0 1040 php-fpm\n11 0 0 1040 php-fpm\n12 0 0 1040 php-fpm\n";
       },
       [](const LiveSample& s) {
         ASSERT_EQ(s.top_mem.size(), 2u);
         EXPECT_EQ(s.top_mem[0].name, "php-fpm");
         EXPECT_EQ(s.top_mem[0].count, 3u);
         // One process holds 1.04%, so three make 3.12, shown as 3.1; rounding first would give
         // 3.0.
         EXPECT_EQ(s.top_mem[0].mem, 3.1);
       }},
      {"names cleaned and cut, bad lines ignored", 1002,
       [](auto& s) {
         // The long name is cut to 48 bytes, and the tab and the control character U+0085 are
         // dropped. Pid 6 has no name and pid 7 no numeric memory, so neither is listed. A name
         // runs to the end of its line, spaces included.
         s["procs"] = "1 10 10 1000 " + std::string(60, 'n') +
                      "\n5 0 0 10 tab\there \xC2\x85x\n6 0 0 10\n7 0 0 x bad\n8 0 0 10 with space\n";
       },
       [](const LiveSample& s) {
         EXPECT_EQ(names(s.top_mem), (std::vector<std::string>{std::string(48, 'n'), "tabhere x", "with space"}));
       }},
      {"no MemTotal", 1002, [](auto& s) { s["mem"] = "MemFree: 100 kB\n"; },
       [](const LiveSample& s) {
         EXPECT_FALSE(s.mem_total);
         EXPECT_FALSE(s.mem_used);
         EXPECT_FALSE(s.mem_percent);
         EXPECT_FALSE(s.swap_total);
         EXPECT_FALSE(s.swap_used);
         // Without a total there is no share to work out, yet the groups stay listed.
         for (const auto& g : s.top_mem) EXPECT_EQ(g.mem, 0.0) << g.name;
       }},
      {"missing sections read as empty", 1002,
       [](auto& s) {
         s.erase("stat");
         s.erase("load");
         s["extra"] = "ignored";
       },
       [](const LiveSample& s) {
         EXPECT_FALSE(s.cpu_percent);
         EXPECT_FALSE(s.load1);
         EXPECT_TRUE(s.per_core.empty());
         EXPECT_EQ(s.mem_percent, 75.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case keeps one case's edits out of the next.
    auto sections = base_sections();
    c.change(sections);
    c.check(read_ok(tick_line(c.t, sections), previous).sample);
  }
}

TEST(LiveSamples, ARateComesBackAfterACounterReset) {
  auto sections = base_sections();
  const TickCounters first = read_ok(tick_line(1000, sections), {}).counters;
  sections["net"] = "eth0: 10 10 0 0 0 0 0 0 20 10 0 0 0 0 0 0\n";
  // The reset line has no rate but still hands on its low counters, which become the new base:
  // (410 - 10) / 2 = 200.
  const auto reset = read_ok(tick_line(1002, sections), first);
  EXPECT_FALSE(reset.sample.net_rx_bps);
  sections["net"] = "eth0: 410 10 0 0 0 0 0 0 20 10 0 0 0 0 0 0\n";
  EXPECT_EQ(read_ok(tick_line(1004, sections), reset.counters).sample.net_rx_bps, 200.0);
}

TEST(LiveSamples, TopListsHoldEightGroupsInTheirOrders) {
  std::string procs;
  for (int i = 1; i <= 10; ++i) {
    procs += std::to_string(i) + " 0 0 " + std::to_string(i * 100) + " p" + std::to_string(i) + "\n";
  }
  auto sections = base_sections();
  sections["procs"] = procs;
  // This first line puts all ten processes at 0 ticks; without it the second line would have no
  // CPU list.
  const TickCounters before = read_ok(tick_line(1000, sections), {}).counters;
  procs.clear();
  for (int i = 1; i <= 10; ++i) {
    // Busier the lower the number; the memory grows the other way.
    procs += std::to_string(i) + " " + std::to_string(200 - i * 10) + " 0 " + std::to_string(i * 100) + " p" +
             std::to_string(i) + "\n";
  }
  sections["procs"] = procs;
  const LiveSample s = read_ok(tick_line(1002, sections), before).sample;
  EXPECT_EQ(names(s.top_cpu), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}));
  EXPECT_EQ(names(s.top_mem), (std::vector<std::string>{"p10", "p9", "p8", "p7", "p6", "p5", "p4", "p3"}));
  // p1 went from 0 to 190 ticks in 2 seconds.
  EXPECT_EQ(s.top_cpu[0].cpu, 95.0);
}

TEST(LiveSamples, UnreadableLines) {
  const std::string unreadable = "Unreadable live data from the server: ";
  // The shape is checked before the version: version 2 with a numeric section is unreadable, while
  // a well-formed version 2 is named as unsupported. Repeated keys, a version written as 1.0 and a
  // t one above the 64-bit maximum are refused too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", unreadable},
      {R"({"v":1,"t":5,"s":{}} x)", unreadable},
      {R"({"v":1,"v":1,"t":5,"s":{}})", unreadable},
      {R"({"v":1,"t":5,"s":{"a":"1","a":"2"}})", unreadable},
      {R"({"v":1.0,"t":5,"s":{}})", unreadable},
      {R"({"v":1,"t":9223372036854775808,"s":{}})", unreadable},
      {R"({"v":1,"t":"5","s":{}})", unreadable},
      {R"({"t":5,"s":{}})", unreadable},
      {R"({"v":1,"t":5})", unreadable},
      {R"({"v":1,"t":5,"s":[]})", unreadable},
      {R"({"v":1,"t":5,"s":{"stat":5}})", unreadable},
      {R"([1,2])", unreadable},
      {R"({"v":2,"t":5,"s":{"stat":5}})", unreadable},
      {R"({"v":2,"t":5,"s":{}})", "Unsupported live data version 2"},
      {R"({"v":-1,"t":5,"s":{}})", "Unsupported live data version -1"},
  };
  for (const auto& [line, expected] : cases) {
    const auto reading = process_live_line(line, {});
    ASSERT_FALSE(reading) << line;
    EXPECT_TRUE(reading.error().starts_with(expected)) << line << " -> " << reading.error();
    if (expected == unreadable) {
      // The prefix alone is not enough; some detail must follow it.
      EXPECT_GT(reading.error().size(), unreadable.size()) << line;
    }
  }
  // White space around the object and unknown members are fine.
  EXPECT_TRUE(process_live_line(" \t{\"v\":1,\"t\":-9223372036854775808,\"x\":[],\"s\":{}}\r\n", {}));
}

}  // namespace
}  // namespace corvane
