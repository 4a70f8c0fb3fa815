// Reading a connection test's outcome and writing its answer.

#include "ssh/connection_test.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ssh/scripted_command_runner.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A target as it looks after resolution. The 7 second connect timeout is the basis of the 12
// second limit checked below.
ResolvedSshTarget resolved_target() {
  ResolvedSshTarget resolved;
  resolved.target.form = SshTarget::Host{"10.0.0.5", 2222, "deploy", std::nullopt, std::nullopt};
  resolved.effective.hostname = "10.0.0.5";
  resolved.options.app_known_hosts = "/data/known_hosts";
  resolved.options.connect_timeout_secs = 7;
  return resolved;
}

// Runs the test against one scripted answer; the command it was given lands in `seen`.
SshTestResult test_with(CommandOutput answer, CommandSpec* seen = nullptr) {
  // Guards `seen` while the runner's callback writes to it. The callback captures locals by
  // reference, which works because the test runs to its end before this function returns.
  std::mutex mutex;
  const auto runner = std::make_shared<ScriptedCommandRunner>(
      [&](const CommandSpec& spec) {
        std::lock_guard lock(mutex);
        if (seen) *seen = spec;
        return answer;
      },
      0ms);
  testing::TempDir dir;
  const SshService ssh{runner, std::make_shared<const SshTools>(SshTools::create(dir / "known_hosts"))};
  return run_connection_test(ssh, resolved_target());
}

// The probe logs in and runs the remote command `true`, so exit code 0 means that connection, host
// key and authentication all succeeded.
TEST(SshConnectionTest, RunsTrueWithoutInputForTheConnectTimeoutPlusFive) {
  CommandSpec seen;
  CommandOutput ok;
  ok.exit_code = 0;
  (void)test_with(ok, &seen);
  // Keeps the end() - 3 below from reaching before the start of the list.
  ASSERT_GE(seen.args.size(), 3u);
  // The "--" ends option parsing, so the host name after it cannot be read as an ssh option.
  EXPECT_EQ(std::vector(seen.args.end() - 3, seen.args.end()), (std::vector<std::string>{"--", "10.0.0.5", "true"}));
  EXPECT_EQ(seen.args.front(), "-T");
  // 7 seconds from the resolved options plus 5 for the rest of the run, so ssh can report its own
  // connect timeout first.
  EXPECT_EQ(seen.timeout, 12s);
  EXPECT_FALSE(seen.stdin);
}

TEST(SshConnectionTest, OutcomesOfTheRun) {
  CommandOutput success;
  success.exit_code = 0;
  // 1234.999999 milliseconds, which would show as 1235 if it were rounded.
  success.elapsed = 1234999999ns;
  // ssh prints this warning on a successful first connection, so text on stderr alone must not
  // count as a failure or turn up as detail.
  success.stderr = "Warning: Permanently added '[10.0.0.5]:2222' (ED25519) to the list of known hosts.\n";
  CommandOutput spawn_failed;
  spawn_failed.spawn_error = "Could not start ssh: No such file or directory";
  CommandOutput unknown_key;
  // ssh uses 255 for its own failures, so the cause has to be read from stderr. The two lines end
  // differently, in CR LF and in LF, and come out trimmed and joined with " | ".
  unknown_key.exit_code = 255;
  unknown_key.stderr =
      "No ED25519 host key is known for [10.0.0.5]:2222 and you have requested strict checking.\r\n"
      "Host key verification failed.\n";
  CommandOutput only_noise;
  only_noise.exit_code = 255;
  // Holds an empty line, a blank one and the known hosts notice. None of them explains a failure,
  // so the detail must be absent and not an empty string.
  only_noise.stderr = "\n  \nWarning: Permanently added 'x' (ED25519) to the list of known hosts.\n";
  // A timeout outweighs the exit code, so this run must not be reported as connected.
  CommandOutput exit_zero_but_late;
  exit_zero_but_late.exit_code = 0;
  exit_zero_but_late.timed_out = true;

  const SshTestResult connected = test_with(success);
  EXPECT_EQ(connected.state, ConnectivityState::connected);
  EXPECT_TRUE(connected.ok);
  EXPECT_EQ(connected.latency_ms, 1234);  // floored
  EXPECT_EQ(connected.message, "Connected and authenticated successfully.");
  EXPECT_EQ(connected.hint, std::nullopt);
  EXPECT_EQ(connected.detail, std::nullopt);
  // The effective configuration is passed along on success and, further down, also when ssh could
  // not be started.
  EXPECT_EQ(connected.effective, resolved_target().effective);

  const SshTestResult not_started = test_with(spawn_failed);
  EXPECT_EQ(not_started.state, ConnectivityState::error);
  EXPECT_EQ(not_started.message, "OpenSSH client could not be started: Could not start ssh: No such file or directory");
  EXPECT_EQ(not_started.hint, std::nullopt);
  EXPECT_EQ(not_started.effective, resolved_target().effective);

  const SshTestResult unknown = test_with(unknown_key);
  EXPECT_EQ(unknown.state, ConnectivityState::host_key_unknown);
  EXPECT_FALSE(unknown.ok);
  // The latency is given for a successful connection and left out here, where the time would
  // describe a failed attempt.
  EXPECT_EQ(unknown.latency_ms, std::nullopt);
  EXPECT_TRUE(unknown.hint);
  EXPECT_EQ(unknown.detail,
            "No ED25519 host key is known for [10.0.0.5]:2222 and you have requested strict checking. | Host key "
            "verification failed.");

  EXPECT_EQ(test_with(only_noise).detail, std::nullopt);
  EXPECT_EQ(test_with(exit_zero_but_late).state, ConnectivityState::timed_out);
}

TEST(SshConnectionTest, UnresolvedTargets) {
  // For a target that could not be resolved, ssh is not run. A validation error keeps its message
  // and becomes an unsupported configuration, while an ssh error becomes a general one. No
  // effective configuration exists at that point.
  const SshTestResult refused = unresolved_test_result(AppError::validation("Enter a valid hostname or IP address."));
  EXPECT_EQ(refused.state, ConnectivityState::unsupported_configuration);
  EXPECT_EQ(refused.message, "Enter a valid hostname or IP address.");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.effective, std::nullopt);
  EXPECT_EQ(unresolved_test_result(AppError::ssh("OpenSSH client not available: x")).state, ConnectivityState::error);
}

TEST(SshConnectionTest, OnlyConnectionAndHostKeyVerdictsMoveTheTrust) {
  EXPECT_EQ(host_key_state_after_test(ConnectivityState::connected), HostKeyState::trusted);
  EXPECT_EQ(host_key_state_after_test(ConnectivityState::host_key_unknown), HostKeyState::untrusted);
  EXPECT_EQ(host_key_state_after_test(ConnectivityState::host_key_mismatch), HostKeyState::mismatch);
  // These outcomes say nothing certain about the host key, so the answer is nullopt, meaning no
  // new trust state, and not untrusted.
  for (auto state :
       {ConnectivityState::authentication_failed, ConnectivityState::unreachable, ConnectivityState::timed_out,
        ConnectivityState::error, ConnectivityState::unsupported_configuration}) {
    EXPECT_EQ(host_key_state_after_test(state), std::nullopt) << connectivity_state_word(state);
  }
}

TEST(SshConnectionTest, AnswerKeysInTheirOrder) {
  SshTestResult result = unresolved_test_result(AppError::validation("No."));
  JsonWriter w;
  write_ssh_test_result(w, result);
  // Compared as text, because parsing would hide the order of keys. Absent values are written as
  // null instead of being left out.
  EXPECT_EQ(w.take(), R"({"state":"unsupported_configuration","ok":false,"latencyMs":null,"message":"No.","hint":null,)"
                      R"("detail":null,"effective":null})");

  result =
      SshTestResult{ConnectivityState::connected, true, 15, "Fine.", std::nullopt, std::nullopt, EffectiveSshConfig{}};
  JsonWriter connected;
  write_ssh_test_result(connected, result);
  // Only the beginning is compared: the effective configuration is now an object, whose own keys
  // are not the subject here.
  EXPECT_TRUE(connected.take().starts_with(
      R"({"state":"connected","ok":true,"latencyMs":15,"message":"Fine.","hint":null,"detail":null,"effective":{)"));
}

}  // namespace
}  // namespace corvane
