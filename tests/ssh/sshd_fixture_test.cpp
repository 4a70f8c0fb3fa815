/*
 * Starts a real SSH server through the fixture and logs in with the system's ssh client, so each
 * option is judged by what a login prints or how it fails. The arguments come from ssh_args, are
 * altered in place where a test needs another address or key, and go to SystemCommandRunner with
 * kHangLimit as the budget.
 */
#include "support/sshd_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ssh/system_command_runner.h"

namespace corvane::testing {
namespace {

CommandOutput login(const SshdFixture& sshd, const std::string& address, const std::string& word) {
  std::vector<std::string> args = sshd.ssh_args(sshd.known_hosts_file(), {word});
  // The list ends with the destination and then the one command word, so the destination is second
  // from the end. With two command words this index would hit the first of them instead.
  args[args.size() - 2] = address;  // the destination
  return SystemCommandRunner().run({"/usr/bin/ssh", args, std::nullopt, kHangLimit}, {});
}

// Later tests lean on these options; each must reach a real server.
TEST(SshdFixture, ListensOnEveryAddressWithItsExtraConfiguration) {
  SshdOptions options;
  options.listen_addresses = {"127.0.0.1", "127.0.0.2", "::1"};
  options.extra_config = {"ForceCommand echo config $SSH_ORIGINAL_COMMAND"};
  SshdFixture sshd(options);

  EXPECT_EQ(sshd.known_hosts_line("::1"), "[::1]:" + std::to_string(sshd.port()) + " " + sshd.host_public_key());
  for (const std::string& address : options.listen_addresses) {
    SCOPED_TRACE(address);
    const CommandOutput output = login(sshd, address, "asked");
    EXPECT_EQ(output.exit_code, 0) << output.stderr << sshd.log();
    EXPECT_EQ(output.stdout, "config asked\n");
  }
}

TEST(SshdFixture, ClientKeyOptionsAndFurtherKeys) {
  SshdOptions options;
  options.client_key_options = "command=\"echo forced $SSH_ORIGINAL_COMMAND\",no-pty";
  SshdFixture sshd(options);
  // The server runs the forced command and hands it the requested words in SSH_ORIGINAL_COMMAND,
  // so "asked" comes back as "forced asked".
  EXPECT_EQ(login(sshd, sshd.host(), "asked").stdout, "forced asked\n");

  // A second key, authorized later with options of its own.
  generate_ed25519_key(sshd.directory() / "second");
  sshd.authorize_key(read_file(sshd.directory() / "second.pub"), "command=\"echo second\"");
  std::vector<std::string> args = sshd.ssh_args(sshd.known_hosts_file(), {"true"});
  const auto key = std::find(args.begin(), args.end(), sshd.client_key().string());
  // The key is found by its path; without a match the write below would go through the end
  // iterator.
  ASSERT_NE(key, args.end());
  *key = (sshd.directory() / "second").string();
  const CommandOutput output = SystemCommandRunner().run({"/usr/bin/ssh", args, std::nullopt, kHangLimit}, {});
  EXPECT_EQ(output.stdout, "second\n") << output.stderr;
}

TEST(SshdFixture, StopEndsTheServer) {
  SshdFixture sshd;
  const std::uint16_t port = sshd.port();
  sshd.stop();
  EXPECT_EQ(sshd.pid(), -1);
  std::vector<std::string> args = sshd.ssh_args(sshd.known_hosts_file(), {"true"});
  const CommandOutput output = SystemCommandRunner().run({"/usr/bin/ssh", args, std::nullopt, kHangLimit}, {});
  // ssh answers 255 for a failure of its own, as opposed to the remote command's exit code.
  EXPECT_EQ(output.exit_code, 255);
  EXPECT_NE(output.stderr.find("port " + std::to_string(port) + ": Connection refused"), std::string::npos)
      << output.stderr;
}

}  // namespace
}  // namespace corvane::testing
