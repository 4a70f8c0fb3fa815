/*
 * Builds fourteen successive readings of one changing server, passes each through
 * process_live_line with the counters kept from the one before, and compares the results with a
 * recorded text. The section builders turn a step number into the texts of one reading, and single
 * steps bring in resets, lost cores or lines that do not parse. The stat and process builders also
 * draw from one shared stream and change the tables they are given, so adding, dropping or moving
 * a draw alters everything after it and no longer matches the recording.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "health/live/live_samples.h"
#include "records/events.h"
#include "util/json_reader.h"

namespace corvane {
namespace {

// A fixed pseudo-random stream, so the sequence is the same on every run.
class Stream {
 public:
  std::uint32_t below(std::uint32_t bound) {
    // A linear congruential step that wraps modulo 2^64. The low bits of such a generator repeat
    // early, so the upper 31 are used. `bound` must not be zero.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 23;
};

// Picked by index, so the order of the entries is part of the recorded sequence.
const std::vector<std::string> kNames = {
    "init",      "php-fpm",     "kworker/0:1", "with space",  "tab\there", std::string(60, 'n'),
    "q\"uo\\te", "caf\xC3\xA9", "ctl\x01x",    "nl\xC2\x85x", "sshd",      "mysqld",
};

struct Process {
  std::uint32_t pid = 0;
  std::uint64_t utime = 0, stime = 0, rss = 0;
  std::size_t name = 0;
};

std::string stat_section(Stream& r, int step, std::vector<std::uint64_t>& busy) {
  std::string text;
  std::uint64_t total_busy = 0;
  const std::size_t cores = step == 9 ? 3 : 4;
  for (std::size_t core = 0; core < busy.size(); ++core) {
    // In step 6 core 1 does no work, and its draw is skipped too.
    if (step != 6 || core != 1) busy[core] += r.below(200);
    total_busy += busy[core];
  }
  const std::uint64_t idle = 5000 + 150 * static_cast<std::uint64_t>(step) + r.below(30);
  // Step 11 halves the total, so the counter runs backwards against step 10. In step 9 one core
  // line is missing although its work is still in the total.
  text = "cpu  " + std::to_string(step == 11 ? total_busy / 2 : total_busy) + " 3 " + std::to_string(total_busy / 3) +
         " " + std::to_string(idle) + " " + std::to_string(10 + r.below(5) * step) + " 1 2 0 0 0\n";
  for (std::size_t core = 0; core < cores; ++core) {
    text += "cpu" + std::to_string(core) + " " + std::to_string(busy[core]) + " 0 " + std::to_string(busy[core] / 4) +
            " " + std::to_string(idle / 4) + " 1 0 0" + (core == 2 ? "" : " 0") + "\n";
  }
  return text;
}

// Four shapes in turn: complete; without MemAvailable and with MemFree twice; more available than
// the total, with an odd unit and a value that is no number; and CRLF ends without units, where
// step 7 lacks MemTotal altogether.
std::string mem_section(int step) {
  switch (step % 4) {
    case 0:
      return "MemTotal: 8000000 kB\nMemFree: 100000 kB\nMemAvailable: 3000000 kB\nSwapTotal: 2000000 kB\n"
             "SwapFree: 1500000 kB\n";
    case 1:
      return "MemTotal:  8000000 kB\nMemFree: 200000 kB\nBuffers: 10000 kB\nCached: 900000 KB\nSwapTotal: 0 kB\n"
             "SwapFree: 0 kB\nMemFree: 250000 kB\n";
    case 2: return "MemTotal: 7999999 kB\nMemAvailable: 9000000 kB\nSwapTotal: 10 MB\nSwapFree: 5 kB\nOdd: x kB\n";
    default:
      return step == 7 ? "MemFree: 1 kB\n"
                       : "MemTotal: 4096\r\nMemAvailable: 1024\r\nSwapTotal: 100 kB\nSwapFree: 400 kB";
  }
}

std::string net_section(int step) {
  const auto n = static_cast<std::uint64_t>(step);
  // Falls from 121'000 in step 7 to 5 in step 8, as after a counter reset, and is back at 127'000
  // in step 9.
  const std::uint64_t eth0 = step == 8 ? 5 : 100'000 + 3000 * n;
  return "Inter-|\n    lo: " + std::to_string(9000 * n) + " 1 0 0 0 0 0 0 " + std::to_string(9000 * n) +
         " 1 0 0 0 0 0 0\n  eth0: " + std::to_string(eth0) + " 10 0 0 0 0 0 0 " + std::to_string(50'000 + 700 * n) +
         " 10 0 0 0 0 0 0\neth1:" + std::to_string(42 * n) + " 1 0 0 0 0 0 0 " + std::to_string(n) +
         " 1 0 0 0 0 0 0\nshort: 1 2 3\n";
}

std::string disk_section(int step) {
  const auto n = static_cast<std::uint64_t>(step);
  // vda's first counter drops from 304 to 1 in step 5, while sda keeps growing.
  return "sda " + std::to_string(1000 + 8 * n) + " " + std::to_string(2000 + 16 * n) + "\nvda " +
         std::to_string(step == 5 ? 1 : 300 + n) + " 5\nbad x 1\nsdb 1 2 3\n";
}

// The lines as the script's glob gives them (pids in text order), with a few that do not read.
std::string procs_section(Stream& r, int step, std::vector<Process>& table) {
  for (auto& p : table) {
    p.utime += r.below(40);
    p.stime += r.below(5);
    p.rss = 100 + r.below(5000);
    if (r.below(9) == 0) p.name = r.below(static_cast<std::uint32_t>(kNames.size()));
    if (r.below(13) == 0) p.pid += 100;  // gone, and a new process in its place
  }
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& p : table) {
    lines.emplace_back(std::to_string(p.pid), std::to_string(p.pid) + " " + std::to_string(p.utime) + " " +
                                                  std::to_string(p.stime) + " " + std::to_string(p.rss) + " " +
                                                  kNames[p.name]);
  }
  // Sorted as text, so 100 comes before 12 and 12 before 9.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& [pid, line] : lines) text += line + "\n";
  if (step % 3 == 0) text += std::to_string(table[0].pid) + " 1 1 77 " + kNames[3] + "\n";  // the same pid again
  // A pid that is no number, too few fields, a value beyond 64 bits and a negative one.
  text += "x 1 1 1 bad\n12 1 1\n13 1 1 99999999999999999999 huge\n14 -1 0 5 neg\n";
  return text;
}

std::string counters_text(const TickCounters& c) {
  std::ostringstream out;
  // A missing counter is written as "-", so it cannot be mistaken for zero.
  out << "t=" << c.t << " cpu=" << (c.cpu ? std::to_string(c.cpu->user) + "/" + std::to_string(c.cpu->idle) : "-")
      << " cores=" << c.per_core.size() << " net=" << (c.net_rx ? std::to_string(*c.net_rx) : "-") << "/"
      << (c.net_tx ? std::to_string(*c.net_tx) : "-") << " disk=" << (c.disk_read ? std::to_string(*c.disk_read) : "-")
      << "/" << (c.disk_write ? std::to_string(*c.disk_write) : "-") << " procs=" << c.processes.size();
  for (const auto& [pid, process] : c.processes)
    out << " " << pid << ":" << process.ticks << ":" << process.rss << ":" << process.name;
  return out.str();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Fourteen lines of a changing server, each read against the one before: every sample and
// every kept counter must come out as recorded, to the last digit and in the same order.
TEST(LiveLineSequence, SamplesAndCountersComeOutAsRecorded) {
  Stream r;
  std::vector<std::uint64_t> busy(4, 1000);
  std::vector<Process> table;
  for (std::uint32_t i = 0; i < 70; ++i) {
    // Values in braces are evaluated left to right, so the draws come in the same order with every
    // compiler.
    table.push_back({1 + i * 7 + r.below(5), r.below(1000), r.below(100), 100 + r.below(5000),
                     r.below(static_cast<std::uint32_t>(kNames.size()))});
  }
  TickCounters previous;
  std::string got;
  for (int step = 0; step < 14; ++step) {
    // Step 4 repeats the time of step 3 (1006), so no time has passed; step 10 goes back from 1018
    // to 1000.
    const std::int64_t t = step == 4 ? 1006 : step == 10 ? 1000 : 1000 + 2 * step;
    Json s = Json::object();
    s["stat"] = stat_section(r, step, busy);
    s["mem"] = mem_section(step);
    s["load"] = step == 12 ? "x 1 2" : "0.5" + std::to_string(step) + " 0.40 1e1 3/200 99\n";
    s["net"] = net_section(step);
    s["disk"] = disk_section(step);
    s["procs"] = procs_section(r, step, table);
    const auto reading = process_live_line(Json{{"v", 1}, {"t", t}, {"s", s}}.dump(), previous);
    ASSERT_TRUE(reading) << reading.error();
    got += write_live_sample(reading->sample) + "\n" + counters_text(reading->counters) + "\n";
    previous = reading->counters;
  }
  const std::string expected = read_file(CVN_SOURCE_DIR "/tests/health/live/live_line_sequence.expected");
  if (got != expected) {
    // What came out, to compare with the recorded file.
    std::ofstream(testing::TempDir() + "live_line_sequence.got", std::ios::binary) << got;
  }
  // A file that cannot be opened reads as empty. Without this check the loop below would compare
  // nothing.
  ASSERT_FALSE(expected.empty()) << "no recorded results";
  std::istringstream got_lines(got), expected_lines(expected);
  std::string got_line, expected_line;
  for (int line = 1; std::getline(expected_lines, expected_line); ++line) {
    ASSERT_TRUE(std::getline(got_lines, got_line)) << "ends before line " << line;
    ASSERT_EQ(got_line, expected_line) << "line " << line;
  }
  // The loop ends with the recorded lines, so a longer result is caught only here.
  EXPECT_FALSE(std::getline(got_lines, got_line)) << "more lines than recorded";
}

}  // namespace
}  // namespace corvane
