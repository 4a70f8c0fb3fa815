/*
 * Takes stored SSH settings through resolution to a login on a real local server, in alias and in
 * manual mode. The fixture starts the server, writes a client configuration and points the service
 * at an ssh wrapper and a home directory inside a temporary folder. A test adjusts those files or
 * the stored settings, calls resolve_ssh_target and, to log in, hands the result to run. Files
 * have to be changed before the call that depends on them, since each start of ssh reads its
 * configuration anew.
 */
#include "ssh/resolve_ssh_target.h"

#include <gtest/gtest.h>

#include "ssh/ssh_failure.h"
#include "ssh/system_command_runner.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using Words = std::vector<std::string>;

// The road of a check up to the remote command: stored settings, `ssh -G`, the fixed command
// line, a real login. The user's configuration is a file of this test.
class ResolveSshTarget : public ::testing::Test {
 protected:
  // The server's key goes into the user's file alone and the program's file starts empty, so an
  // alias login proves that the user's file was used. /dev/null as the global file keeps a
  // machine-wide list from supplying the key.
  ResolveSshTarget() {
    sshd_.write_known_hosts(user_known_hosts_);
    testing::write_file(client_ / "config", "Host fixture\n  HostName " + sshd_.host() + "\n  Port " +
                                                std::to_string(sshd_.port()) + "\n  User " + sshd_.user() +
                                                "\n  IdentityFile " + sshd_.client_key().string() +
                                                "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                                                user_known_hosts_.string() + "\n  GlobalKnownHostsFile /dev/null\n");
    testing::write_file(app_known_hosts_, "");
    auto tools = std::make_shared<SshTools>(SshTools::create(app_known_hosts_));
    tools->ssh = testing::write_ssh_wrapper(client_ / "ssh", client_ / "config").string();
    // A stored path that begins with ~ is expanded against this directory.
    tools->home = client_.path();
    service_ = SshService{std::make_shared<SystemCommandRunner>(), std::move(tools)};
    settings_.ssh_connect_timeout_secs = 30;
  }

  static SshConfig stored(std::string mode) {
    SshConfig config;
    config.server_id = "srv-1";
    config.mode = StoredSshMode(mode);
    return config;
  }

  // Uses the same runner and ssh wrapper as the resolution. The hang limit ends a login that gets
  // stuck.
  CommandOutput run(const ResolvedSshTarget& resolved, const Words& words) const {
    return service_.runner->run({service_.tools->ssh, build_ssh_args(resolved.target, resolved.options, words),
                                 std::nullopt, testing::kHangLimit},
                                {});
  }

  testing::SshdFixture sshd_;
  // Declared before the two paths, because members are initialised in this order and their
  // initialisers read it.
  testing::TempDir client_;
  std::filesystem::path user_known_hosts_ = client_ / "user_known_hosts";
  std::filesystem::path app_known_hosts_ = client_ / "app_known_hosts";
  SshService service_;
  AppSettings settings_;
};

TEST_F(ResolveSshTarget, AliasResolvesThroughTheUsersConfigurationAndLogsIn) {
  SshConfig config = stored("alias");
  config.profile_alias = "fixture";
  const auto resolved = resolve_ssh_target(service_, config, settings_);
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The target stays the alias instead of becoming the host found, so ssh applies the rest of the
  // user's entry, such as its key, at login.
  EXPECT_EQ(resolved->target, SshTarget{SshTarget::Alias{"fixture"}});
  EXPECT_EQ(resolved->effective.hostname, sshd_.host());
  EXPECT_EQ(resolved->effective.port, sshd_.port());
  // The first file comes from the user's configuration, the second from the tools, and 30 from the
  // settings.
  EXPECT_EQ(resolved->options, (SshArgOptions{{user_known_hosts_.string()}, app_known_hosts_.string(), 30}));

  const CommandOutput output = run(*resolved, {"echo", "via-alias"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr;
  EXPECT_EQ(output.stdout, "via-alias\n");
}

TEST_F(ResolveSshTarget, ManualSettingsLogInWithTheProgramsOwnKnownHosts) {
  // The host key has to be found here, as the configuration emptied below no longer names the
  // user's file.
  sshd_.write_known_hosts(app_known_hosts_);
  testing::write_file(client_ / "config", "");  // no alias, no user known-hosts of the test
  std::filesystem::create_directories(client_ / ".ssh");
  std::filesystem::copy_file(sshd_.client_key(), client_ / ".ssh" / "id_ed25519");
  SshConfig config = stored("manual");
  config.host = sshd_.host();
  config.port = sshd_.port();
  config.username = sshd_.user();
  config.identity_file = "~/.ssh/id_ed25519";
  const auto resolved = resolve_ssh_target(service_, config, settings_);
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The ~ has become the temporary home directory. std::get throws if the target is not in host
  // form.
  EXPECT_EQ(std::get<SshTarget::Host>(resolved->target.form).identity_file, (client_ / ".ssh" / "id_ed25519").string());

  const CommandOutput output = run(*resolved, {"sh", "-s"});
  EXPECT_EQ(output.exit_code, 0) << output.stderr;
}

TEST_F(ResolveSshTarget, HostKeyOnlyInNeitherFileIsRefused) {
  testing::write_file(user_known_hosts_, "");
  SshConfig config = stored("alias");
  config.profile_alias = "fixture";
  const auto resolved = resolve_ssh_target(service_, config, settings_);
  // Resolving does not log in, so the missing host key first shows in the run below.
  ASSERT_TRUE(resolved);
  const CommandOutput output = run(*resolved, {"true"});
  EXPECT_EQ(ssh_failure_kind_word(classify_ssh_failure(output.stderr, output.exit_code, output.timed_out, false).kind),
            "host_key_unknown");
}

TEST_F(ResolveSshTarget, FailuresOfEitherStepComeBackUnchanged) {
  SshConfig bad_alias = stored("alias");
  // The leading dash would make this an option on an ssh command line; it is refused as a
  // validation error.
  bad_alias.profile_alias = "-oProxyCommand=x";
  const auto invalid = resolve_ssh_target(service_, bad_alias, settings_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ErrorKind::validation);

  // The alias fixture passes validation, so the unusable port makes ssh itself fail in the second
  // step, which yields the other error kind.
  testing::write_file(client_ / "config", "Host *\n  Port notaport\n");
  SshConfig alias = stored("alias");
  alias.profile_alias = "fixture";
  const auto unresolved = resolve_ssh_target(service_, alias, settings_);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().kind, ErrorKind::ssh);
  EXPECT_TRUE(unresolved.error().message.starts_with("Could not resolve SSH configuration for 'fixture': "))
      << unresolved.error().message;
}

}  // namespace
}  // namespace corvane
