/*
 * Runs real programs, mostly small shell scripts, and compares the CommandOutput with what the
 * script is known to do: exit code, both streams, timings, and the flags for time-out,
 * cancellation and failed start. Tests about killing let the script print the pid of a process it
 * leaves behind, then poll until that process is gone. Cancelling tests wait for a marker file
 * before they request the stop, so the stop comes while the script runs. The last group sends the
 * same kinds of run through ssh to a server started for the test.
 */
#include "ssh/system_command_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using ::testing::HasSubstr;
using testing::kHangLimit;
using testing::process_ended;

// Gives the script to sh as one word. The default token has no stop source behind it, so such a
// run can end only by itself or by its budget.
CommandOutput run_sh(const std::string& script, std::chrono::milliseconds timeout = kHangLimit,
                     std::optional<std::string> input = std::nullopt, std::stop_token token = {}) {
  return SystemCommandRunner().run({"/bin/sh", {"-c", script}, std::move(input), timeout}, std::move(token));
}

// Reads up to the first newline, or the whole text when there is none. stol throws on text that is
// no number, so callers first assert that there is output.
pid_t first_line_as_pid(const std::string& text) {
  return static_cast<pid_t>(std::stol(text.substr(0, text.find('\n'))));
}

// Cuts the last repeat to fit: size 20 with a pattern of 17 bytes gives one whole pattern and its
// first 3 bytes. The pattern must not be empty, or the loop would never end.
std::string repeated_pattern(std::size_t size, std::string_view pattern) {
  std::string text;
  text.reserve(size);
  while (text.size() < size) text.append(pattern.substr(0, std::min(pattern.size(), size - text.size())));
  return text;
}

TEST(SystemCommandRunner, KeepsExitCodeAndBothStreams) {
  const CommandOutput output = run_sh("printf out; printf err >&2; exit 7");
  EXPECT_EQ(output.stdout, "out");
  EXPECT_EQ(output.stderr, "err");
  EXPECT_EQ(output.exit_code, 7);
  EXPECT_FALSE(output.spawn_error);
  EXPECT_FALSE(output.timed_out);
  EXPECT_FALSE(output.cancelled);
  EXPECT_GT(output.elapsed, 0ns);
}

TEST(SystemCommandRunner, KeepsTheFirstMebibyteOfEachStreamAndDrainsTheRest) {
  // 3 MiB on each stream; a runner that stopped reading would stall the program until its budget.
  const CommandOutput output =
      run_sh("yes 0123456789abcdef | head -c 3145728; yes ZYXWVUTSRQPONMLK | head -c 3145728 >&2");
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_FALSE(output.timed_out);
  // The sizes are asserted first, so a wrong length stops the test before strings this long are
  // compared and printed.
  ASSERT_EQ(output.stdout.size(), CommandOutput::kMaxStreamBytes);
  ASSERT_EQ(output.stderr.size(), CommandOutput::kMaxStreamBytes);
  // A line is 17 bytes with its newline, so the limit falls inside one: of 1048576 bytes, 61680
  // whole lines take 1048560 and the last 16 are a line without its newline.
  EXPECT_EQ(output.stdout, repeated_pattern(CommandOutput::kMaxStreamBytes, "0123456789abcdef\n"));
  EXPECT_EQ(output.stderr, repeated_pattern(CommandOutput::kMaxStreamBytes, "ZYXWVUTSRQPONMLK\n"));
}

TEST(SystemCommandRunner, SleeperPastItsBudgetTimesOut) {
  // With exec the shell becomes the sleeper, so there is one process to kill and none left behind.
  const CommandOutput output = run_sh("exec sleep 600", 300ms);
  EXPECT_TRUE(output.timed_out);
  EXPECT_FALSE(output.cancelled);
  EXPECT_FALSE(output.exit_code);
  EXPECT_FALSE(output.first_output_after);
  EXPECT_GE(output.elapsed, 300ms);
  // Far below the sleeper's own end, far above any delay of a busy machine.
  EXPECT_LT(output.elapsed, kHangLimit);
}

TEST(SystemCommandRunner, TimeOutKeepsWhatWasReadAndKillsTheGroup) {
  // The two lines come at once; the budget leaves a loaded machine ample time to print them.
  const CommandOutput output = run_sh("sleep 600 & echo $!; echo partial >&2; wait", 2s);
  // The `wait` keeps the shell alive beside its background sleeper, so the budget ends the run and
  // not the script. The sleeper is the shell's child, not the runner's, and a signal to the shell
  // alone would leave it running.
  EXPECT_TRUE(output.timed_out);
  EXPECT_FALSE(output.exit_code);
  ASSERT_FALSE(output.stdout.empty());
  EXPECT_EQ(output.stderr, "partial\n");
  EXPECT_TRUE(output.first_output_after);
  const pid_t sleeper = first_line_as_pid(output.stdout);
  // Polled, because the sleeper may take a moment to vanish after the run has returned.
  EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
}

// Zero means no time at all, not a run without limit.
TEST(SystemCommandRunner, ZeroBudgetIsATimeOut) {
  const CommandOutput output = run_sh("exec sleep 5", 0ms);
  EXPECT_TRUE(output.timed_out);
  EXPECT_FALSE(output.exit_code);
}

TEST(SystemCommandRunner, BackgroundChildLeftInTheGroupIsKilledAtExit) {
  // The sleeper holds both pipes open; only the group signal lets the readers see their end.
  // Without it they would give up on the streams, and the output would be lost.
  const CommandOutput output = run_sh("sleep 600 & echo $!");
  // This is the shell's own code: it ends at once while the sleeper still runs, and killing the
  // sleeper must not turn the answer into a failure.
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_FALSE(output.timed_out);
  ASSERT_FALSE(output.stdout.empty());
  const pid_t sleeper = first_line_as_pid(output.stdout);
  EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
}

TEST(SystemCommandRunner, CancellationMidRunKillsTheGroup) {
  testing::TempDir dir;
  const auto marker = dir / "started";
  std::stop_source source;
  // The thread holds references to the marker path and the stop source. Both are declared before
  // it, so they outlive the join in its destructor.
  std::jthread canceller([&] {
    (void)testing::wait_for_marker(marker);
    source.request_stop();
  });
  // The echo comes before the marker, so once the marker is there the pid is already in the pipe
  // and the stop cannot overtake it.
  const CommandOutput output = run_sh("sleep 600 & echo $!; " + testing::shell_write_marker("$!", marker) + "; wait",
                                      kHangLimit, std::nullopt, source.get_token());
  EXPECT_TRUE(output.cancelled);
  EXPECT_FALSE(output.timed_out);
  EXPECT_FALSE(output.exit_code);
  // Printed before the cancellation, so kept.
  ASSERT_FALSE(output.stdout.empty());
  const pid_t sleeper = first_line_as_pid(output.stdout);
  // The marker holds the same pid, written by another way, which shows that the kept line is whole
  // and not cut by the cancellation.
  EXPECT_EQ(std::to_string(sleeper) + "\n", testing::read_file(marker));
  EXPECT_TRUE(eventually([&] { return process_ended(sleeper); }));
}

// A stop requested before the run is reported as a cancellation and not as a failed start, so a
// caller can tell the two apart.
TEST(SystemCommandRunner, TokenCancelledBeforehandStillAnswersCancelled) {
  std::stop_source source;
  source.request_stop();
  const CommandOutput output = run_sh("exec sleep 600", kHangLimit, std::nullopt, source.get_token());
  EXPECT_TRUE(output.cancelled);
  EXPECT_FALSE(output.exit_code);
  EXPECT_FALSE(output.spawn_error);
}

TEST(SystemCommandRunner, ProcessKilledFromOutsideHasNoExitCode) {
  // The shell kills itself with SIGKILL. A death by signal has no exit code, and since neither the
  // budget nor the token caused it, both flags stay false.
  const CommandOutput output = run_sh("kill -9 $$");
  EXPECT_FALSE(output.exit_code);
  EXPECT_FALSE(output.timed_out);
  EXPECT_FALSE(output.cancelled);
}

TEST(SystemCommandRunner, StandardInput) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    const char* script;
    const char* expected_stdout;
  };
  // 5 * 1024 * 1024 is the 5242880 that wc prints below. This is far more than a pipe holds by
  // default, so the input only arrives whole if writing goes on while the child reads.
  const std::string five_mib(5 * 1024 * 1024, 'x');
  const std::vector<Case> cases = {
      {"absent reads end of file from /dev/null", std::nullopt, "cat; readlink /proc/self/fd/0", "/dev/null\n"},
      {"empty is a pipe closed at once", std::string(), "cat; echo done", "done\n"},
      {"text arrives whole", std::string("line one\nline two\n"), "cat", "line one\nline two\n"},
      {"large text is written to its end", five_mib, "wc -c", "5242880\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandOutput output = run_sh(c.script, kHangLimit, c.input);
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.stdout, c.expected_stdout);
  }
}

TEST(SystemCommandRunner, LargeInputToAProgramThatDoesNotReadIt) {
  // The pipe closes under the writer: no SIGPIPE may reach this process, the answer is normal.
  const CommandOutput output = run_sh("echo ignored; exit 3", kHangLimit, std::string(8 * 1024 * 1024, 'y'));
  // 8 MiB cannot fit into the pipe, so the writer still has data left when the shell exits. The
  // failed write must not replace the exit code or the output.
  EXPECT_EQ(output.exit_code, 3);
  EXPECT_EQ(output.stdout, "ignored\n");
  EXPECT_FALSE(output.timed_out);
}

TEST(SystemCommandRunner, FirstOutputCountsStandardOutputOnly) {
  // Standard error comes about 400 ms before standard output. Had it counted, the time would be
  // close to zero; the bound of 350 ms leaves some slack for timer differences.
  const CommandOutput late = run_sh("echo early >&2; sleep 0.4; echo late");
  ASSERT_TRUE(late.first_output_after);
  EXPECT_GE(*late.first_output_after, 350ms);
  EXPECT_LE(*late.first_output_after, late.elapsed);

  const CommandOutput stderr_only = run_sh("echo only-errors >&2");
  EXPECT_FALSE(stderr_only.first_output_after);
}

TEST(SystemCommandRunner, ProgramThatCannotStart) {
  struct Case {
    std::string program;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"/nonexistent/program", "Could not start /nonexistent/program: No such file or directory"},
      {"corvane-no-such-program", "Could not start corvane-no-such-program: No such file or directory"},
  };
  testing::TempDir dir;
  // The file exists but is written without execute permission, which gives a different system
  // error from a missing file.
  testing::write_file(dir / "plain", "not a program");
  cases.push_back({(dir / "plain").string(), "Could not start " + (dir / "plain").string() + ": Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    // Input is supplied although no program will ever read it: the failed start must still be the
    // answer, with every other field left empty.
    const CommandOutput output = SystemCommandRunner().run({c.program, {}, std::string("x"), 5s}, {});
    EXPECT_EQ(output.spawn_error, c.expected);
    EXPECT_TRUE(output.stdout.empty());
    EXPECT_TRUE(output.stderr.empty());
    EXPECT_FALSE(output.exit_code);
    EXPECT_FALSE(output.first_output_after);
    EXPECT_FALSE(output.timed_out);
    EXPECT_FALSE(output.cancelled);
  }
}

TEST(SystemCommandRunner, BareNameIsFoundInPath) {
  const CommandOutput output = SystemCommandRunner().run({"echo", {"found"}, std::nullopt, 5s}, {});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.stdout, "found\n");
}

TEST(SystemCommandRunner, ChildLeadsItsOwnGroupWithCleanSignalState) {
  // This process ignores SIGPIPE and blocks SIGUSR1: neither may reach the child.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous{};
  // An ignored signal stays ignored across exec, and a blocked one stays blocked, so the child
  // would inherit both unless the runner resets them. The old state is saved because the other
  // tests share this process.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask);

  const CommandOutput output =
      run_sh("echo $$; ps -o pgid= -p $$; grep -E '^(SigIgn|SigBlk)' /proc/self/status; ls /proc/self/fd | sort -n");

  // Restored before the first assertion on the output, since a failed ASSERT returns at once and
  // would leave the changed state to later tests.
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_EQ(output.exit_code, 0) << output.stderr;
  std::istringstream lines(output.stdout);
  std::string pid;
  std::string pgid;
  std::getline(lines, pid);
  std::getline(lines, pgid);
  // ps pads the number on the left, so "  4711" is cut to "4711" before the comparison. Equal
  // numbers mean that the shell leads its group.
  EXPECT_EQ(pgid.substr(pgid.find_first_not_of(' ')), pid);
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  // Bit n-1 stands for signal n. Only the standard signals are checked, as the real-time ones from
  // 32 on are glibc's own; every one of them must be back at its default.
  const auto mask_of = [&](const std::string& name) {
    // Skips the name, the colon and the tab, then reads 16 hexadecimal digits. An inherited
    // SIGPIPE, signal 13, would show as 0x1000. A missing line gives all bits set, so the checks
    // fail instead of passing unnoticed.
    const auto at = rest.find(name + ":\t");
    return at == std::string::npos ? ~0ULL : std::stoull(rest.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigIgn") & 0x7FFFFFFFULL, 0U);
  EXPECT_EQ(mask_of("SigBlk"), 0U);
  // Only the three streams and the descriptor ls opened for the listing itself.
  EXPECT_THAT(rest, ::testing::EndsWith("\n0\n1\n2\n3\n"));
}

TEST(SystemCommandRunner, NoDescriptorOfThisProcessLeaksIntoTheChild) {
  // The copy would survive an exec and show up in the listing as a further number unless the
  // runner keeps it from the child.
  const int inheritable = ::dup(STDOUT_FILENO);  // no close-on-exec
  ASSERT_GE(inheritable, 0);
  const CommandOutput output = run_sh("ls /proc/self/fd | sort -n | tr '\\n' ' '");
  ::close(inheritable);
  EXPECT_EQ(output.stdout, "0 1 2 3 ");
}

TEST(SystemCommandRunner, SeveralRunsAtOnce) {
  constexpr int kRuns = 8;
  testing::TempDir dir;
  const auto marker = dir / "first-started";
  // Sized before the threads start: each one writes its own element, and the vector never moves
  // them, so no lock is needed.
  std::vector<CommandOutput> outputs(kRuns);
  std::stop_source cancel_one;
  {
    // The inner block ends by joining the threads, so all outputs are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        // Only run 0 gets a token that can be stopped; the default token of the others can never
        // report a stop.
        const std::stop_token token = i == 0 ? cancel_one.get_token() : std::stop_token();
        outputs[i] = run_sh(i == 0 ? testing::shell_write_marker("$$", marker) + "; exec sleep 600"
                                   : "sleep 0.2; echo run-" + std::to_string(i) + "; exit " + std::to_string(i),
                            kHangLimit, std::nullopt, token);
      });
    }
    // The first one is cancelled while it runs, beside the others.
    EXPECT_TRUE(testing::wait_for_marker(marker));
    // Requested even if the marker never came, as the check above does not return. Otherwise the
    // join would have to wait for the sleeper's whole budget.
    cancel_one.request_stop();
  }
  EXPECT_TRUE(outputs[0].cancelled);
  for (int i = 1; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outputs[i].exit_code, i);
    EXPECT_EQ(outputs[i].stdout, "run-" + std::to_string(i) + "\n");
    EXPECT_FALSE(outputs[i].cancelled);
  }
}

// GoogleTest builds a new fixture object for each test, so each one has its own server and shares
// no state with the next.
class SystemCommandRunnerOverSsh : public ::testing::Test {
 protected:
  testing::SshdFixture sshd_;
};

TEST_F(SystemCommandRunnerOverSsh, LogsInInBatchModeAndRunsACommand) {
  // No local shell sees these words. ssh joins them with spaces and the remote shell expands
  // $USER, so the answer shows the name of the user logged in on the server.
  const auto args = sshd_.ssh_args(sshd_.known_hosts_file(), {"echo", "hello", "from", "$USER"});
  const CommandOutput output = SystemCommandRunner().run({"/usr/bin/ssh", args, std::nullopt, kHangLimit}, {});
  EXPECT_EQ(output.exit_code, 0) << output.stderr << sshd_.log();
  EXPECT_EQ(output.stdout, "hello from " + sshd_.user() + "\n");
  EXPECT_TRUE(output.first_output_after);
}

TEST_F(SystemCommandRunnerOverSsh, SendsAScriptToShOnStandardInput) {
  const auto args = sshd_.ssh_args(sshd_.known_hosts_file(), {"sh", "-s"});
  const CommandOutput output =
      SystemCommandRunner().run({"/usr/bin/ssh", args, std::string("echo first\nexit 4\n"), kHangLimit}, {});
  // The script's `exit 4` passes from the remote sh through ssh, which returns the remote exit
  // code as its own.
  EXPECT_EQ(output.exit_code, 4) << output.stderr;
  EXPECT_EQ(output.stdout, "first\n");
}

TEST_F(SystemCommandRunnerOverSsh, CancellingEndsTheRemoteSession) {
  // The remote command prints its pid and keeps the session busy. A reader between ssh and the
  // runner passes that line on, then leaves a marker: from then on the line is the runner's to
  // keep, and the cancellation comes in the middle of a logged-in session.
  testing::TempDir dir;
  const auto passed_on = dir / "passed-on";
  // After -c and the script, "sh" becomes $0 and the rest become "$@", so the script runs ssh with
  // its arguments untouched. The final cat keeps the reader open for whatever the session prints
  // later.
  std::vector<std::string> args = {"-c",
                                   "\"$@\" | { IFS= read -r line; printf '%s\\n' \"$line\"; " +
                                       testing::shell_write_marker("", passed_on) + "; exec cat; }",
                                   "sh", "/usr/bin/ssh"};
  for (auto& word : sshd_.ssh_args(sshd_.known_hosts_file(), {std::string("echo $$; ") + testing::kUntilSessionEnds})) {
    args.push_back(std::move(word));
  }
  std::stop_source source;
  std::jthread canceller([&] {
    (void)testing::wait_for_marker(passed_on);
    source.request_stop();
  });
  const CommandOutput output =
      SystemCommandRunner().run({"/bin/sh", args, std::nullopt, kHangLimit}, source.get_token());
  EXPECT_TRUE(output.cancelled);
  EXPECT_FALSE(output.timed_out);
  ASSERT_THAT(output.stdout, ::testing::MatchesRegex("[0-9]+\n")) << output.stderr << sshd_.log();
  // The connection went with ssh; the server ends its side of the session, and the command
  // watching that side ends with it.
  const pid_t remote = first_line_as_pid(output.stdout);
  // The server runs on this machine, so the remote pid can be looked up here like a local one.
  EXPECT_TRUE(eventually([&] { return process_ended(remote); })) << sshd_.log();
}

}  // namespace
}  // namespace corvane
