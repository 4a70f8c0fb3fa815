// The live view's ssh task against a real OpenSSH server on loopback whose forced command plays
// one scripted scenario per test (picked by an environment variable the client sends).

#include "health/live/live_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "health/live/live_script.h"
#include "ssh/ssh_failure.h"
#include "support/live_event_log.h"
#include "support/log_capture.h"
#include "support/process_crowd.h"
#include "support/shell_commands.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/json_reader.h"

namespace corvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A live line with a network counter and one process, as the script would print it.
std::string tick(std::int64_t t, std::uint64_t rx, std::uint64_t busy_ticks) {
  Json s = {
      {"stat", "cpu  " + std::to_string(busy_ticks) + " 0 0 1000 0 0 0 0"},
      {"mem", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n"},
      {"load", "0.10 0.20 0.30 1/100 42"},
      {"net", "eth0: " + std::to_string(rx) + " 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0"},
      {"disk", "vda 0 0"},
      {"procs", "7 " + std::to_string(busy_ticks) + " 0 10 worker"},
  };
  return Json{{"v", 1}, {"t", t}, {"s", s}}.dump();
}

// Seconds since the start of a steady clock reading.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

class LiveMonitor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    SshdOptions options;
    options.extra_config = {"AcceptEnv CVN_SCENARIO"};
    options.client_key_options = "command=\"sh " + (dir_->path() / "scenario-").string() + "$CVN_SCENARIO\"";
    sshd_ = new SshdFixture(options);
    sshd_->write_known_hosts(dir_->path() / "known_hosts");
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete dir_;
  }

  // The forced command of the scenario `name`.
  void scenario(const std::string& name, const std::string& script) {
    write_file(dir_->path() / ("scenario-" + name), script);
    name_ = name;
  }
  void lines_file(const std::string& name, const std::string& content) { write_file(dir_->path() / name, content); }
  std::string path(const std::string& name) const { return (dir_->path() / name).string(); }

  LiveMonitorInputs inputs(LiveLimits limits = {}, std::chrono::seconds connect_timeout = 10s) {
    auto args = sshd_->ssh_args(dir_->path() / "known_hosts", {"sh", "-s"});
    args.insert(args.begin() + 2, {"-o", "SetEnv=CVN_SCENARIO=" + name_});
    return LiveMonitorInputs{
        .ssh_program = "ssh",
        .ssh_args = std::move(args),
        .session_id = "session-" + name_,
        .connect_timeout = connect_timeout,
        .sink = log_,
        .token = stop_.get_token(),
        .limits = limits,
    };
  }

  // Runs the task on a thread of its own; the test waits for its events.
  void start(LiveMonitorInputs in) {
    task_ = std::jthread([in = std::move(in)] { run_live_session(in); });
  }
  std::vector<LiveEvent> finish() {
    EXPECT_TRUE(log_->wait_for_final()) << "no final status";
    if (task_.joinable()) task_.join();
    return log_->events();
  }

  static inline TempDir* dir_ = nullptr;
  static inline SshdFixture* sshd_ = nullptr;
  std::string name_;
  std::shared_ptr<LiveEventLog> log_ = std::make_shared<LiveEventLog>();
  std::stop_source stop_;
  std::jthread task_;
};

TEST_F(LiveMonitor, ScriptedLinesThenSilence) {
  LogCapture logs;
  lines_file("scripted.txt", "Welcome to web-1\n   " + tick(1000, 10'000, 100) + "\n{" + std::string(300'000, 'x') +
                                 "\n" + R"({"v":2,"t":1001,"s":{}})" + "\n" + tick(1002, 12'000, 150) + "\r\n" +
                                 tick(1004, 13'000, 250) + "\n");
  scenario("scripted", "cat '" + path("scripted.txt") + "'\n" + kUntilSessionEnds + "\n");
  LiveLimits limits;
  limits.later_line = 3s;
  start(inputs(limits));
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) == 2; }));
  const auto events = finish();

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  EXPECT_TRUE(as_status(events[0]));
  const auto* first = as_sample(events[1]);
  const auto* second = as_sample(events[2]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->session_id, "session-scripted");
  EXPECT_EQ(first->sample.t, 1002);
  EXPECT_EQ(first->sample.net_rx_bps, 1000.0);
  EXPECT_EQ(first->sample.cpu_percent, 100.0);
  ASSERT_EQ(first->sample.top_cpu.size(), 1u);
  EXPECT_EQ(first->sample.top_cpu[0].cpu, 25.0);
  EXPECT_EQ(second->sample.t, 1004);
  EXPECT_EQ(second->sample.net_rx_bps, 500.0);
  EXPECT_EQ(second->sample.top_cpu[0].cpu, 50.0);

  const auto unreadable = logs.find("corvane_lib::health::live", "skipping unreadable live line");
  ASSERT_EQ(unreadable.size(), 1u);
  ASSERT_EQ(unreadable[0].level, LogLevel::debug);
  ASSERT_EQ(unreadable[0].fields.size(), 1u);
  EXPECT_EQ(unreadable[0].fields[0].name, "error");
  EXPECT_EQ(unreadable[0].fields[0].value, "Unsupported live data version 2");
}

// The output rests while a line is half written; a rest longer than the line's wait ends at that
// wait, and what arrived by then still counts.
TEST_F(LiveMonitor, ALineFinishedDuringARestIsReadBeforeItsWaitEnds) {
  const std::string second = tick(1002, 12'000, 150);
  const std::size_t half = second.size() / 2;
  scenario("halves", "printf '%s\\n' '" + tick(1000, 10'000, 100) + "'\nprintf '%s' '" + second.substr(0, half) +
                         "'\nsleep 1\nprintf '%s\\n' '" + second.substr(half) + "'\n" + kUntilSessionEnds + "\n");
  // The second half comes a second later, inside the rest; the line's wait leaves a busy machine room.
  LiveLimits limits;
  limits.later_line = 15s;
  limits.partial_line_pause = 600s;
  start(inputs(limits));
  // Read at the wait's end, not given up: the view still runs until it is stopped.
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) == 1 || has_final(events); }));
  stop_.request_stop();
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "ended|Stopped.|-"}));
  ASSERT_EQ(sample_count(events), 1u);
  EXPECT_EQ(as_sample(events[1])->sample.t, 1002);
}

TEST_F(LiveMonitor, SilentServerTimesOutAfterConnectTimeoutAndExtra) {
  scenario("silent", std::string(kUntilSessionEnds) + "\n");
  LiveLimits limits;
  limits.first_line_extra = 2s;
  const auto started = std::chrono::steady_clock::now();
  start(inputs(limits, 1s));
  const auto events = finish();
  EXPECT_GE(seconds_since(started), 3.0);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"error|Timed out waiting for the server.|-"}));
}

TEST_F(LiveMonitor, UnauthorizedKeyIsClassified) {
  scenario("unused", "exit 0\n");
  generate_ed25519_key(dir_->path() / "stranger");
  auto in = inputs();
  const auto key = std::find(in.ssh_args.begin(), in.ssh_args.end(), "-i");
  ASSERT_NE(key, in.ssh_args.end());
  *(key + 1) = path("stranger");
  start(std::move(in));
  const auto events = finish();
  const SshFailure expected = classify_ssh_failure("Permission denied (publickey).", 255, false, false);
  EXPECT_EQ(ssh_failure_kind_word(expected.kind), "authentication_failed");
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"error|" + expected.message + "|" + expected.hint}));
}

TEST_F(LiveMonitor, LineWithoutEndCostsNoMemory) {
  scenario("long", "printf '%s\\n' '" + tick(1000, 0, 0) +
                       "'\nhead -c 50000000 /dev/zero | tr '\\0' x\necho\nprintf '%s\\n' '" + tick(1002, 400, 0) +
                       "'\n" + kUntilSessionEnds + "\n");
  const std::uint64_t peak_before = peak_rss_kb();
  LiveLimits limits;
  limits.later_line = 120s;
  start(inputs(limits));
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) == 1; }));
  EXPECT_LT(peak_rss_kb() - peak_before, 32'000u) << "kB more at the peak";
  stop_.request_stop();
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "ended|Stopped.|-"}));
  EXPECT_EQ(as_sample(events[1])->sample.net_rx_bps, 200.0);
}

TEST_F(LiveMonitor, StandardErrorIsDrainedWhileTheOutputIsRead) {
  scenario("noisy", "head -c 2000000 /dev/zero | tr '\\0' e >&2\nprintf '%s\\n' '" + tick(1000, 0, 0) +
                        "'\nprintf '%s\\n' '" + tick(1002, 0, 0) + "'\n");
  start(inputs());
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  EXPECT_EQ(sample_count(events), 1u);
}

// The remote end killed after two ticks, long before the script's own end: the view says it
// dropped instead of blaming the time limit.
TEST_F(LiveMonitor, RemoteEndDyingAfterTwoTicksIsAnError) {
  scenario("dies", "printf '%s\\n' '" + tick(1000, 0, 0) + "'\nprintf '%s\\n' '" + tick(1002, 400, 0) +
                       "'\nkill -KILL $$\n" + kUntilSessionEnds + "\n");
  start(inputs());
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  ASSERT_EQ(sample_count(events), 1u);
  EXPECT_EQ(as_sample(events[1])->sample.net_rx_bps, 200.0);
}

// A forced command that prints the file's lines one by one, `pause` after each, as the script would.
std::string paced_cat(const std::string& file, const std::string& pause) {
  return "while IFS= read -r line; do printf '%s\\n' \"$line\"; sleep " + pause + "; done < '" + file + "'\n";
}

// Only the script's own end after its last tick, at its pace, is the time limit; a banner line
// is no tick.
TEST_F(LiveMonitor, TheScriptsOwnEndAfterItsLastTickAtItsPace) {
  std::string lines = "Last login: yesterday\n";
  for (int i = 0; i < kLiveScriptTicks; ++i) lines += tick(1000 + 2 * i, 100 * i, 10 * i) + "\n";
  lines_file("all-ticks.txt", lines);
  // A script of 10 ms ticks; every line becomes a reading.
  LiveLimits limits;
  limits.tick_interval = 10ms;
  limits.tick_burst = kLiveScriptTicks;
  scenario("all-ticks", paced_cat(path("all-ticks.txt"), "0.01"));
  start(inputs(limits));
  const auto events = finish();
  EXPECT_EQ(statuses(events),
            (std::vector<std::string>{"connected|-|-", "ended|Live view time limit reached (10 minutes).|-"}));
  EXPECT_EQ(sample_count(events), static_cast<std::size_t>(kLiveScriptTicks - 1));

  // One tick fewer is a view that dropped.
  log_ = std::make_shared<LiveEventLog>();
  lines_file("one-short.txt", lines.substr(0, lines.rfind('\n', lines.size() - 2) + 1));
  scenario("one-short", paced_cat(path("one-short.txt"), "0.01"));
  start(inputs(limits));
  EXPECT_EQ(statuses(finish()).back(), "error|The server stopped sending data.|-");
}

// All the script's lines at once: readings reach the interface at the script's pace, and the
// early end is no time limit.
TEST_F(LiveMonitor, AServerFasterThanTheScriptIsPacedAndItsEndIsAnError) {
  std::string lines;
  for (int i = 0; i < kLiveScriptTicks; ++i) lines += tick(1000 + 2 * i, 100 * i, 10 * i) + "\n";
  lines_file("flood.txt", lines);
  scenario("flood", "cat '" + path("flood.txt") + "'\n");
  const LiveLimits limits;
  const auto started = std::chrono::steady_clock::now();
  start(inputs(limits));
  const auto events = finish();
  const double elapsed = seconds_since(started);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  // The burst at once, then one per interval of the time the flood took to read.
  const auto interval = std::chrono::duration<double>(limits.tick_interval).count();
  EXPECT_GE(sample_count(events), limits.tick_burst);
  EXPECT_LE(sample_count(events), limits.tick_burst + static_cast<std::size_t>(elapsed / interval) + 1);
  // A reading after lines that were passed over spans them.
  const auto* first = as_sample(events[1]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sample.t, 1002);
  EXPECT_EQ(first->sample.net_rx_bps, 50.0);
}

// Lines that start like a reading and are not one: after connecting they do not count as the
// script's end; before, the message says what came instead of blaming the connection.
TEST_F(LiveMonitor, UnreadableLinesAreNeitherTheScriptsEndNorAnSshFailure) {
  std::string garbage;
  for (int i = 0; i < 350; ++i) garbage += "{garbage " + std::to_string(i) + "\n";
  lines_file("garbage.txt", garbage);
  lines_file("tick-then-garbage.txt", tick(1000, 0, 0) + "\n" + garbage);

  scenario("tick-then-garbage", "cat '" + path("tick-then-garbage.txt") + "'\n");
  start(inputs());
  auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  EXPECT_EQ(sample_count(events), 0u);

  LogCapture logs;
  log_ = std::make_shared<LiveEventLog>();
  scenario("garbage", "cat '" + path("garbage.txt") + "'\n");
  start(inputs());
  // In the program's words; what the reader made of the line is for the log.
  EXPECT_EQ(statuses(finish()), (std::vector<std::string>{"error|The server sent data that is not a live reading.|-"}));
  const auto told = logs.find("corvane_lib::health::live", "live view ended without a reading");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].level, LogLevel::warn);
  ASSERT_EQ(told[0].fields.size(), 1u);
  EXPECT_TRUE(told[0].fields[0].value.starts_with("Unreadable live data from the server: ")) << told[0].fields[0].value;
}

// Until the first reading, lines that are none do not move the first line's limit on: a server
// that keeps sending them ends at connect timeout + 8 s with what it sent, not at the view's
// time limit.
TEST_F(LiveMonitor, LinesThatAreNoReadingEndTheViewAtTheFirstLineLimit) {
  struct Case {
    std::string name;
    std::string line_command;  // prints one line
    std::string message;
  };
  const std::string long_line = path("long-line.txt");
  lines_file("long-line.txt", "{" + std::string(300'000, 'x') + "\n");
  const std::vector<Case> cases = {
      {"banner", "echo 'Welcome to web-1'", "The server answered with text instead of live data."},
      {"broken", "echo '{broken'", "The server sent data that is not a live reading."},
      {"version", R"(printf '%s\n' '{"v":2,"t":1,"s":{}}')",
       "The server sent live data in an unsupported version (2)."},
      {"too-long", "cat '" + long_line + "'",
       "The server's live data came in lines longer than 256 KiB, which are not read."},
      {"nothing", ":", "Timed out waiting for the server."},
  };
  LiveLimits limits;
  limits.time_limit = 300s;
  const auto connect_timeout = 2s;
  struct Run {
    std::shared_ptr<LiveEventLog> log = std::make_shared<LiveEventLog>();
    std::jthread task;
  };
  std::vector<Run> runs(cases.size());
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The server under test sends its line once a second: the pause is its behaviour, not a wait of
    // the test, which waits for each view's final event.
    scenario(cases[i].name, "i=0; while [ $i -lt 600 ] && kill -0 $PPID 2>/dev/null; do " + cases[i].line_command +
                                "; i=$((i+1)); sleep 1; done\n");
    auto in = inputs(limits, connect_timeout);
    in.sink = runs[i].log;
    runs[i].task = std::jthread([in = std::move(in)] { run_live_session(in); });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(runs[i].log->wait_for_final());
    runs[i].task.join();
    EXPECT_EQ(statuses(runs[i].log->events()), (std::vector<std::string>{"error|" + cases[i].message + "|-"}));
  }
  EXPECT_GE(seconds_since(started), std::chrono::duration<double>(connect_timeout + limits.first_line_extra).count());
}

// The kernel keeps 15 bytes of a name, often inside a character: the line is still a reading,
// with that name's bad bytes replaced and every other value exact.
TEST_F(LiveMonitor, ANameThatIsNotUtf8IsStillAReading) {
  const auto named = [](std::string line) {
    const std::size_t at = line.find("worker");
    line.replace(at, 6, "abcdefghijklmn\xC3");
    return line;
  };
  lines_file("cut-name.txt", named(tick(1000, 10'000, 100)) + "\n\xFF\xFE\n" + named(tick(1002, 12'000, 150)) + "\n");
  scenario("cut-name", "cat '" + path("cut-name.txt") + "'\n" + kUntilSessionEnds + "\n");
  LiveLimits limits;
  limits.later_line = 3s;
  start(inputs(limits));
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "error|The server stopped sending data.|-"}));
  ASSERT_EQ(sample_count(events), 1u);
  const auto& sample = as_sample(events[1])->sample;
  EXPECT_EQ(sample.t, 1002);
  EXPECT_EQ(sample.net_rx_bps, 1000.0);
  EXPECT_EQ(sample.cpu_percent, 100.0);
  EXPECT_EQ(sample.mem_total, 1'024'000u);
  ASSERT_EQ(sample.top_cpu.size(), 1u);
  EXPECT_EQ(sample.top_cpu[0].name, "abcdefghijklmn\uFFFD");
  EXPECT_EQ(sample.top_cpu[0].cpu, 25.0);
}

TEST_F(LiveMonitor, BannersCannotKeepAViewOpenPastItsLimit) {
  scenario("banners",
           "i=0; while [ $i -lt 600 ] && kill -0 $PPID 2>/dev/null; do echo banner; i=$((i+1)); sleep 1; "
           "done\n");
  LiveLimits limits;
  limits.time_limit = 5s;
  const auto started = std::chrono::steady_clock::now();
  start(inputs(limits));
  const auto events = finish();
  EXPECT_GE(seconds_since(started), 5.0);
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"ended|Live view time limit reached (10 minutes).|-"}));
}

TEST_F(LiveMonitor, StopKillsTheProcessGroup) {
  scenario("steady", "i=0; while [ $i -lt 3000 ] && kill -0 $PPID 2>/dev/null; do printf '%s\\n' '" + tick(1000, 0, 0) +
                         "'; i=$((i+1)); sleep 0.2; done\n");
  const auto marker = dir_->path() / "ssh-pid";
  const auto wrapper = dir_->path() / "ssh-wrapper";
  write_executable(wrapper, "#!/bin/sh\n" + shell_write_marker("$$", marker) + "\nexec ssh \"$@\"\n");
  auto in = inputs();
  in.ssh_program = wrapper.string();
  start(std::move(in));
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) >= 1; }));
  const auto pid_text = wait_for_marker(marker);
  ASSERT_TRUE(pid_text);
  const pid_t pid = static_cast<pid_t>(std::stol(*pid_text));
  stop_.request_stop();
  const auto events = finish();
  EXPECT_EQ(statuses(events).back(), "ended|Stopped.|-");
  EXPECT_TRUE(process_ended(pid));
  errno = 0;
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the group is gone";
}

TEST_F(LiveMonitor, TheLiveScriptOverSshOnThisMachine) {
  scenario("real", "exec $SSH_ORIGINAL_COMMAND\n");
  start(inputs());
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) >= 1 || has_final(events); }));
  stop_.request_stop();
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "ended|Stopped.|-"}));
  const auto* sample = as_sample(events.at(1));
  ASSERT_TRUE(sample);
  EXPECT_TRUE(sample->sample.cpu_percent);
  EXPECT_TRUE(sample->sample.mem_total);
  EXPECT_TRUE(sample->sample.load1);
  EXPECT_TRUE(sample->sample.net_rx_bps);
  EXPECT_FALSE(sample->sample.top_cpu.empty());
  EXPECT_FALSE(sample->sample.top_mem.empty());
}

// A process table as big as a container host's: the reading still fits in what the view reads,
// its lists count the processes that came first in the view's order, and it says how many were
// left out.
TEST_F(LiveMonitor, TwentyThousandProcessesOnTheWatchedMachine) {
  constexpr std::size_t kCrowd = 20'000;
  const ProcessCrowd crowd(kCrowd, "php-fpm8.3");
  scenario("crowd", "exec $SSH_ORIGINAL_COMMAND\n");
  // A tick over 20,000 processes takes seconds of CPU; on a loaded machine it can outlast the
  // ten-second wait for a line, which is not what this test is about.
  LiveLimits limits;
  limits.first_line_extra = 300s;
  limits.later_line = 300s;
  start(inputs(limits));
  ASSERT_TRUE(log_->wait_until([](const auto& events) { return sample_count(events) >= 2 || has_final(events); }));
  stop_.request_stop();
  const auto events = finish();
  EXPECT_EQ(statuses(events), (std::vector<std::string>{"connected|-|-", "ended|Stopped.|-"}));
  for (const auto& event : events) {
    const auto* sample = as_sample(event);
    if (!sample) continue;
    const auto& cut = sample->sample.processes_cut;
    ASSERT_TRUE(cut);
    EXPECT_GE(cut->listed + cut->left_out, kCrowd);
    // The room of one line holds thousands of entries.
    EXPECT_GT(cut->listed, 4'000u);
    EXPECT_FALSE(sample->sample.top_cpu.empty());
    const auto crowd_group = std::ranges::find(sample->sample.top_mem, "php-fpm8.3", &TopProcess::name);
    ASSERT_NE(crowd_group, sample->sample.top_mem.end());
    EXPECT_GT(crowd_group->count, 1'000u);
    EXPECT_LT(crowd_group->count, kCrowd);
  }
}

TEST_F(LiveMonitor, MissingSshProgram) {
  scenario("none", "exit 0\n");
  auto in = inputs();
  in.ssh_program = "/nonexistent/ssh";
  start(std::move(in));
  EXPECT_EQ(statuses(finish()), (std::vector<std::string>{"error|Could not start ssh: No such file or directory|-"}));
}

}  // namespace
}  // namespace corvane
