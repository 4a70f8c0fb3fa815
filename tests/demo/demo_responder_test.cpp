/*
 * Calls respond_to_demo_command directly and compares the scripted answer in full: exit code, both
 * streams and the reported times. One table walks through the order of the rules, from key lookups
 * and scans over ssh -G to hosts that fail. Two further tests hand the answer to real readers, the
 * collector parser and the ssh-keygen program, to show that the made-up text has the form they
 * accept.
 */
#include "demo/demo_responder.h"

#include <gtest/gtest.h>

#include "demo/demo_fixtures.h"
#include "health/collector/collector_output.h"
#include "ssh/system_command_runner.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

const std::string kKnownHosts = "/data/demo_known_hosts";
// Expected for the alias acme-legacy as well as for its address, so the text names the address
// either way. The same holds for kRefused and globex-staging-root.
const std::string kTimeout = "ssh: connect to host 203.0.113.15 port 22: Connection timed out";
const std::string kRefused = "root@198.51.100.24: Permission denied (publickey).";

// Builds the whole -G answer, since it is compared byte by byte and a changed order of lines fails
// too. Only host, user and jump host vary; a missing jump host is the word none.
std::string config_text(const std::string& host, const std::string& user, const std::string& jump) {
  return "hostname " + host + "\nuser " + user + "\nport 22\nidentityfile ~/.ssh/id_ed25519\nproxyjump " + jump +
         "\nproxycommand none\nuserknownhostsfile ~/.ssh/known_hosts\nglobalknownhostsfile /etc/ssh/ssh_known_hosts\n";
}

// How the checks call ssh: options first, then the destination and the remote words.
std::vector<std::string> ssh_args(const std::string& destination, std::vector<std::string> remote) {
  // The option values before -- must not be taken for the destination, which is the first word
  // after it. With sh and -s as the remote words the command is a collector run.
  std::vector<std::string> args = {"-T",   "-o", "BatchMode=yes", "-o", "UserKnownHostsFile=" + kKnownHosts, "-l",
                                   "root", "--", destination};
  args.insert(args.end(), remote.begin(), remote.end());
  return args;
}

struct Expected {
  std::int32_t exit_code;
  std::string stdout;
  std::string stderr;
};

Expected success(std::string text) { return {0, std::move(text), ""}; }
// 255 is the status ssh uses for its own errors. A missed key lookup ends with 1 instead and is
// written out in the table.
Expected failure(std::string text) { return {255, "", std::move(text)}; }

TEST(DemoResponder, RulesApplyInOrder) {
  // Begins with the blank that follows the host, so a scan without a destination expects a line
  // starting with that blank.
  const std::string key_line_tail = " ssh-ed25519 " + std::string(kDemoHostKey) + "\n";
  struct Case {
    std::string label;
    std::string program;
    std::vector<std::string> args;
    Expected expected;
  };
  // Several cases fix which rule wins. acme-legacy times out on a command but resolves with -G, so
  // -G is looked at first; with -T in front of it, -G no longer counts. For a host without a
  // scenario the last argument decides: sh -s fails to resolve, true succeeds.
  const std::vector<Case> cases = {
      {"known-hosts lookup misses", "/usr/bin/ssh-keygen", {"-F", "acme-web-1", "-f", kKnownHosts}, {1, "", ""}},
      {"lookup misses whatever it asks", "ssh-keygen", {"--", "203.0.113.15"}, {1, "", ""}},
      {"scan answers the demo key",
       "/usr/bin/ssh-keyscan",
       {"-T", "5", "-p", "22", "--", "203.0.113.11"},
       success("203.0.113.11" + key_line_tail)},
      {"scan of the failing host still succeeds",
       "ssh-keyscan",
       {"--", "acme-legacy"},
       success("acme-legacy" + key_line_tail)},
      {"scan without a destination", "/usr/bin/ssh-keyscan", {"203.0.113.11"}, success(key_line_tail)},
      {"only the first -- counts", "/usr/bin/ssh-keyscan", {"--", "--", "x"}, success("--" + key_line_tail)},
      {"-- at the end gives no destination", "/usr/bin/ssh-keyscan", {"a", "--"}, success(key_line_tail)},
      {"-G resolves an alias",
       "/usr/bin/ssh",
       {"-G", "--", "acme-web-1"},
       success(config_text("203.0.113.11", "dizoz", "none"))},
      {"-G carries the jump host",
       "/usr/bin/ssh",
       {"-G", "--", "globex-internal"},
       success(config_text("10.20.0.5", "dizoz", "globex-bastion"))},
      {"-G carries the alias user",
       "/usr/bin/ssh",
       {"-G", "--", "globex-staging-root"},
       success(config_text("198.51.100.24", "root", "none"))},
      {"-G of an unknown alias echoes it",
       "/usr/bin/ssh",
       {"-G", "--", "db.internal"},
       success(config_text("db.internal", "dizoz", "none"))},
      {"-G comes before the fault rules",
       "/usr/bin/ssh",
       {"-G", "--", "acme-legacy"},
       success(config_text("203.0.113.15", "dizoz", "none"))},
      {"-G looks only at the first argument and the destination",
       "/usr/bin/ssh",
       {"-G", "-p", "2222", "-l", "root", "-J", "bastion", "--", "198.51.100.24"},
       success(config_text("198.51.100.24", "dizoz", "none"))},
      {"-G not first is an ordinary command", "/usr/bin/ssh", {"-T", "-G", "--", "acme-web-1"}, success("")},
      {"the timing-out alias", "/usr/bin/ssh", ssh_args("acme-legacy", {"sh", "-s"}), failure(kTimeout)},
      {"the timing-out address, connection test", "/usr/bin/ssh", ssh_args("203.0.113.15", {"true"}),
       failure(kTimeout)},
      {"the refused address, any user", "/usr/bin/ssh", ssh_args("198.51.100.24", {"true"}), failure(kRefused)},
      {"the refused alias", "/usr/bin/ssh", ssh_args("globex-staging-root", {"sh", "-s"}), failure(kRefused)},
      {"collector run for a host without a scenario", "/usr/bin/ssh", ssh_args("192.0.2.50", {"sh", "-s"}),
       failure("ssh: Could not resolve hostname 192.0.2.50: Name or service not known")},
      {"the resolution text names the destination, not the host", "/usr/bin/ssh",
       ssh_args("globex-staging", {"sh", "-s"}),
       failure("ssh: Could not resolve hostname globex-staging: Name or service not known")},
      {"connection test to a host without a scenario", "/usr/bin/ssh", ssh_args("192.0.2.50", {"true"}), success("")},
      {"no remote words", "/usr/bin/ssh", ssh_args("acme-web-1", {}), success("")},
      {"-s not last is no collector run", "/usr/bin/ssh", ssh_args("acme-web-1", {"sh", "-s", "x"}), success("")},
      {"no arguments at all", "/usr/bin/ssh", {}, success("")},
      {"a short program is no lookup",
       "keygen",
       {"--", "192.0.2.50", "-s"},
       failure("ssh: Could not resolve hostname 192.0.2.50: Name or service not known")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same answer is expected without input and with some, so the rules must not depend on it.
    for (const std::optional<std::string>& input : {std::optional<std::string>{}, std::optional<std::string>{"x"}}) {
      // The limit of 1 ms is shorter than the 40 or 30 ms reported, and timed_out must still be
      // false: the times are part of the script and are not held against the limit.
      const CommandOutput out = respond_to_demo_command({c.program, c.args, input, 1ms});
      EXPECT_EQ(out.exit_code, c.expected.exit_code);
      EXPECT_EQ(out.stdout, c.expected.stdout);
      EXPECT_EQ(out.stderr, c.expected.stderr);
      EXPECT_FALSE(out.spawn_error);
      EXPECT_FALSE(out.timed_out);
      EXPECT_FALSE(out.cancelled);
      // A first output time goes with exit code 0, even where stdout is empty. The missed lookup
      // with code 1 takes the other branch.
      if (c.expected.exit_code == 0) {
        EXPECT_EQ(out.elapsed, 40ms);
        EXPECT_EQ(out.first_output_after, std::optional<std::chrono::nanoseconds>(35ms));
      } else {
        EXPECT_EQ(out.elapsed, 30ms);
        EXPECT_FALSE(out.first_output_after);
      }
    }
  }
}

TEST(DemoResponder, CollectorRunsReportTheHostsScenario) {
  struct Case {
    std::string destination;
    std::string hostname;
  };
  // acme-web-2 is asked for by alias and by address and must report the same hostname both times.
  for (const auto& [destination, hostname] : std::vector<Case>{{"acme-web-2", "acme-web-2"},
                                                               {"203.0.113.12", "acme-web-2"},
                                                               {"globex-internal", "globex-internal"},
                                                               {"acme-db", "acme-db"}}) {
    SCOPED_TRACE(destination);
    const CommandOutput out = respond_to_demo_command({"/usr/bin/ssh", ssh_args(destination, {"sh", "-s"}), "", 1s});
    ASSERT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.stderr.empty());
    const auto report = parse_collector_output(out.stdout);
    ASSERT_TRUE(report) << out.stdout;
    EXPECT_EQ(report->host.hostname, hostname);
  }
}

TEST(DemoResponder, HostKeyLineIsAKeyOpenSshReads) {
  const CommandOutput out = respond_to_demo_command({"/usr/bin/ssh-keyscan", {"--", "203.0.113.11"}, {}, 1s});
  testing::TempDir dir;
  const auto file = dir / "scanned";
  // The scan line has the known_hosts form, which ssh-keygen -l reads from a file. It prints a
  // fingerprint only if the key text decodes to a valid key; 256 is the key's length in bits, and
  // the host stands where a key's comment would.
  testing::write_file(file, out.stdout);
  const CommandOutput fingerprint =
      SystemCommandRunner().run({"/usr/bin/ssh-keygen", {"-lf", file.string()}, std::nullopt, 60s}, {});
  ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.stderr;
  EXPECT_TRUE(fingerprint.stdout.starts_with("256 SHA256:")) << fingerprint.stdout;
  EXPECT_TRUE(fingerprint.stdout.ends_with(" 203.0.113.11 (ED25519)\n")) << fingerprint.stdout;
}

}  // namespace
}  // namespace corvane
