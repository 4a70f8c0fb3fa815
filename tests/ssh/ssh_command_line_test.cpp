/*
 * Checks the argument list built for ssh, first as plain text and then by logging in to a real
 * local server. The text tests compare whole lists or pick out one option, covering targets,
 * timeout limits, session log and known-hosts rules. The server tests run the same builder's
 * output through an ssh wrapper with its own configuration, to show that ssh reads quoting,
 * percent signs and connection sharing as intended. Host keys are checked strictly, so a server
 * test must first write the server's key to a file that ssh will consult.
 */
#include "ssh/ssh_command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ssh/ssh_failure.h"
#include "ssh/system_command_runner.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/utf8.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;

// ConnectTimeout=10 follows from the options, so a test that compares against this list must pass
// 10 seconds.
const Args kFixedOptions = {
    "-T",
    "-o",
    "BatchMode=yes",
    "-o",
    "StrictHostKeyChecking=yes",
    "-o",
    "UpdateHostKeys=no",
    "-o",
    "CheckHostIP=no",
    "-o",
    "ConnectTimeout=10",
    "-o",
    "ServerAliveInterval=5",
    "-o",
    "ServerAliveCountMax=2",
    "-o",
    "ForwardAgent=no",
    "-o",
    "ForwardX11=no",
    "-o",
    "ClearAllForwardings=yes",
    "-o",
    "PermitLocalCommand=no",
    "-o",
    "RequestTTY=no",
    "-o",
    "ControlMaster=no",
    "-o",
    "ControlPath=none",
    "-o",
    "AddKeysToAgent=no",
};

// Takes the first list by value, so the shared constant stays unchanged.
Args concat(Args first, const Args& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Returns the first entry with the prefix, or null if there is none. The pointer refers into args,
// which must outlive it.
const std::string* option_value(const Args& args, std::string_view prefix) {
  for (const std::string& arg : args) {
    if (arg.starts_with(prefix)) return &arg;
  }
  return nullptr;
}

TEST(BuildSshArgs, HostTargetWholeListEntryByEntry) {
  const SshTarget target{SshTarget::Host{"10.0.0.5", 2222, "deploy", "/keys/id_ed25519", "bastion"}};
  const SshArgOptions options{{"/home/u/.ssh/known_hosts", "/home/u/.ssh/known_hosts2"}, "/data/known_hosts", 10};
  const Args words = {"sh", "-s"};
  // The user's files stand before the program's own in one option value, and what follows the
  // destination is the remote command.
  const Args expected = concat(
      kFixedOptions,
      {"-o", "UserKnownHostsFile=\"/home/u/.ssh/known_hosts\" \"/home/u/.ssh/known_hosts2\" \"/data/known_hosts\"",
       "-p", "2222", "-l", "deploy", "-i", "/keys/id_ed25519", "-o", "IdentitiesOnly=yes", "-J", "bastion", "--",
       "10.0.0.5", "sh", "-s"});
  const Args actual = build_ssh_args(target, options, words);
  // Stops on a length difference, because the loop indexes both lists by the expected length.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "entry " << i;
}

TEST(BuildSshArgs, AliasTargetHasNoConnectionArguments) {
  const Args words = {"true"};
  // For an alias, port, user, key and jump host are left to ssh's configuration, so none is
  // passed. Behind the separator the leading dash no longer marks an option.
  const Args actual = build_ssh_args(SshTarget{SshTarget::Alias{"-oProxyCommand=evil"}}, {{}, "/data/kh", 10}, words);
  EXPECT_EQ(actual,
            concat(kFixedOptions, {"-o", "UserKnownHostsFile=\"/data/kh\"", "--", "-oProxyCommand=evil", "true"}));
}

TEST(BuildSshArgs, ConnectTimeoutIsClampedToOneToSixty) {
  // The values lie at and beyond both limits: 0 is raised to 1, 60 stays, and 600 is lowered to
  // 60.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "ConnectTimeout=1"},   {1, "ConnectTimeout=1"},   {25, "ConnectTimeout=25"},
      {59, "ConnectTimeout=59"}, {60, "ConnectTimeout=60"}, {600, "ConnectTimeout=60"}};
  for (const auto& [seconds, expected] : cases) {
    const Args args = build_ssh_args(SshTarget{SshTarget::Alias{"web"}}, {{}, std::nullopt, seconds}, {});
    EXPECT_EQ(*option_value(args, "ConnectTimeout="), expected);
  }
}

TEST(BuildSshArgs, SessionLogOnlyWhenAsked) {
  const SshTarget target{SshTarget::Alias{"web"}};
  // The pointer is just compared with null, so the temporary list may end with this statement.
  EXPECT_EQ(option_value(build_ssh_args(target, {{}, "/data/kh", 10}, {}), "LogLevel="), nullptr);
  SshArgOptions logged{{}, "/data/kh", 10};
  // Setting the path brings in both the verbose level and -E with the file, ahead of the
  // known-hosts option.
  logged.session_log = "/data/ssh-logs/check.log";
  EXPECT_EQ(build_ssh_args(target, logged, {}),
            concat(kFixedOptions, {"-o", "LogLevel=VERBOSE", "-E", "/data/ssh-logs/check.log", "-o",
                                   "UserKnownHostsFile=\"/data/kh\"", "--", "web"}));
}

TEST(BuildSshArgs, KnownHostsListRules) {
  const SshTarget target{SshTarget::Alias{"web"}};
  // Copies the value out, since the pointer from option_value dies with args on return. An empty
  // result means the option is absent.
  const auto known_hosts = [&](SshArgOptions options) {
    const Args args = build_ssh_args(target, options, {});
    const std::string* value = option_value(args, "UserKnownHostsFile=");
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  // A user file with a double quote is left out; the rest keeps its order.
  EXPECT_EQ(known_hosts({{"/a/kh", "/b/\"kh", "/c/with space"}, "/app/kh", 5}),
            "UserKnownHostsFile=\"/a/kh\" \"/c/with space\" \"/app/kh\"");
  // Without the program's own file, or with a quote in it, the option goes whole.
  EXPECT_EQ(known_hosts({{"/a/kh"}, std::nullopt, 5}), std::nullopt);
  // The user's file would be usable alone but is dropped too; without the option, ssh takes its
  // known-hosts files from its configuration.
  EXPECT_EQ(known_hosts({{"/a/kh"}, "/app/\"kh", 5}), std::nullopt);
  // ssh expands % tokens in this option: literal percent signs are doubled.
  EXPECT_EQ(known_hosts({{"/a/100%/kh"}, "/app/%d/kh", 5}), "UserKnownHostsFile=\"/a/100%%/kh\" \"/app/%%d/kh\"");
}

TEST(BuildSshArgs, DestinationAlwaysFollowsTheSeparator) {
  const Args words = {"true"};
  const Args args = build_ssh_args(SshTarget{SshTarget::Host{"-oProxyCommand=x", {}, {}, {}, {}}}, {{}, {}, 5}, words);
  // With one remote word the list ends in separator, destination, word. The size check keeps the
  // unsigned indexes below from wrapping.
  ASSERT_GE(args.size(), 3U);
  EXPECT_EQ(args[args.size() - 3], "--");
  EXPECT_EQ(args[args.size() - 2], "-oProxyCommand=x");
}

// The command line against a real server, with an ssh that reads only this test's configuration.
class BuildSshArgsAgainstSshd : public ::testing::Test {
 protected:
  // The configuration starts empty, so host, key and known-hosts files have to come from the
  // command line.
  BuildSshArgsAgainstSshd() {
    testing::write_file(client_ / "config", "");
    ssh_ = testing::write_ssh_wrapper(client_ / "ssh", client_ / "config").string();
  }

  // Names the client key explicitly, as the empty configuration offers none.
  SshTarget fixture_target() const {
    return SshTarget{SshTarget::Host{sshd_.host(), sshd_.port(), sshd_.user(), sshd_.client_key().string(), {}}};
  }

  CommandOutput run(const SshTarget& target, const SshArgOptions& options, const Args& words,
                    std::stop_token token = {}) const {
    // The hang limit ends a run that gets stuck, as the default token never requests a stop.
    return SystemCommandRunner().run({ssh_, build_ssh_args(target, options, words), std::nullopt, testing::kHangLimit},
                                     std::move(token));
  }

  testing::SshdFixture sshd_;
  testing::TempDir client_;
  std::string ssh_;
};

TEST_F(BuildSshArgsAgainstSshd, LogsInWithTheProgramsOwnKnownHostsFile) {
  const auto app_known_hosts = client_ / "known_hosts";
  sshd_.write_known_hosts(app_known_hosts);
  const CommandOutput output = run(fixture_target(), {{}, app_known_hosts.string(), 30}, {"echo", "reached"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr;
  EXPECT_EQ(output.stdout, "reached\n");
}

TEST_F(BuildSshArgsAgainstSshd, UserKnownHostsFilesAreHonouredBeforeTheProgramsFile) {
  const auto user_known_hosts = client_ / "user known_hosts";  // a space stays one entry
  sshd_.write_known_hosts(user_known_hosts);
  // Left empty, so the login can succeed only through the user's file.
  testing::write_file(client_ / "app_known_hosts", "");
  const CommandOutput output =
      run(fixture_target(), {{user_known_hosts.string()}, (client_ / "app_known_hosts").string(), 30}, {"true"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr;
}

TEST_F(BuildSshArgsAgainstSshd, PercentInAKnownHostsPathIsALiteralPercent) {
  // In this option ssh expands %d to the home directory. If the percent sign were not doubled, it
  // would look for another path, miss the host key and refuse the login.
  std::filesystem::create_directory(client_ / "100%d");
  const auto app_known_hosts = client_ / "100%d" / "known_hosts";
  sshd_.write_known_hosts(app_known_hosts);
  const CommandOutput output = run(fixture_target(), {{}, app_known_hosts.string(), 30}, {"true"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr;
}

TEST_F(BuildSshArgsAgainstSshd, AnOpenMasterConnectionOfTheUserIsNotReused) {
  // The user's configuration shares connections; its master knows the host from the user's file.
  const auto user_known_hosts = client_ / "user_known_hosts";
  sshd_.write_known_hosts(user_known_hosts);
  const auto socket = client_ / "master.sock";
  testing::write_file(client_ / "config", "Host *\n  ControlMaster auto\n  ControlPath " + socket.string() +
                                              "\n  UserKnownHostsFile " + user_known_hosts.string() +
                                              "\n  GlobalKnownHostsFile /dev/null\n");
  // A separate source lets the test end the master at a chosen point, after the last run.
  std::stop_source stop_master;
  std::jthread master([&] {
    // Written by hand, because build_ssh_args would add ControlPath=none and leave no socket to
    // share. -M makes this connection the master and -N keeps it open without a remote command.
    const Args master_args = {"-M", "-N",
                              "-o", "BatchMode=yes",
                              "-o", "StrictHostKeyChecking=yes",
                              "-i", sshd_.client_key().string(),
                              "-p", std::to_string(sshd_.port()),
                              "-l", sshd_.user(),
                              "--", sshd_.host()};
    SystemCommandRunner().run({ssh_, master_args, std::nullopt, 2 * testing::kHangLimit}, stop_master.get_token());
  });
  // The runs below need a master that is ready to be shared, and the socket is the sign of it.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(socket); })) << sshd_.log();

  // The program's own file does not know the host and the user's file is not passed: only a
  // reused master could let this through.
  testing::write_file(client_ / "app_known_hosts", "");
  const SshArgOptions options{{}, (client_ / "app_known_hosts").string(), 30};
  Args sharing = build_ssh_args(fixture_target(), options, Args{"true"});
  const auto control_path = std::find(sharing.begin(), sharing.end(), "ControlPath=none");
  ASSERT_NE(control_path, sharing.end());
  // Removes the value and the -o in front of it, so the path from the user's configuration applies
  // again. ControlMaster=no stays in the list; it does not keep ssh from using an existing master.
  sharing.erase(control_path - 1, control_path + 1);
  const CommandOutput through_master =
      SystemCommandRunner().run({ssh_, sharing, std::nullopt, testing::kHangLimit}, {});
  // Shows that the master can be reused, without which the refusal below would prove nothing.
  EXPECT_EQ(through_master.exit_code, 0) << "the master was not reused: " << through_master.stderr;

  // Has to finish before the stop request, while the master is still open.
  const CommandOutput output = run(fixture_target(), options, {"true"});
  stop_master.request_stop();
  // ssh exits with 255 for its own errors; the remote command true would have given 0.
  EXPECT_EQ(output.exit_code, 255);
  EXPECT_EQ(ssh_failure_kind_word(
                classify_ssh_failure(to_valid_utf8(output.stderr), output.exit_code, output.timed_out, false).kind),
            "host_key_unknown")
      << output.stderr;
}

}  // namespace
}  // namespace corvane
