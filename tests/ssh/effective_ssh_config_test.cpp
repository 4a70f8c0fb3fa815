/*
 * Checks how the output of "ssh -G" becomes an EffectiveSshConfig and then JSON. Parsing, word
 * splitting and writing are tested on plain strings. The resolution is tested first with a
 * scripted runner that records each CommandSpec, then with SystemCommandRunner, which starts real
 * processes. Both ways end in the same parser, so the field rules fixed by the first tests also
 * hold for real ssh output. Tests that run the real client must write the configuration file
 * before they resolve.
 */
#include "ssh/effective_ssh_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "ssh/scripted_command_runner.h"
#include "ssh/system_command_runner.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/unique_fd.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// The input mixes CRLF and LF line ends, runs of spaces, trailing blanks, a key without a value,
// an unknown key and a last line without a line feed. Keys match in any case ("HostName"), but
// values keep theirs ("Web-1"). Repeated identityfile lines add up in order, while a repeated user
// replaces the earlier one, so "deploy" gives way to "root".
TEST(ParseEffectiveSshConfig, ReadsTheKeysItKnows) {
  const std::string output =
      "user deploy\r\n"
      "HostName Web-1.example.com\r\n"
      "port 2222\r\n"
      "identityfile ~/.ssh/id_ed25519\n"
      "identityfile ~/.ssh/id_rsa\n"
      "identitiesonly yes\n"
      "proxyjump bastion\n"
      "proxyjump none\n"
      "proxycommand none\n"
      "identityagent None\n"
      "hostkeyalias none\n"
      "userknownhostsfile /a/known_hosts /a/known_hosts2\n"
      "globalknownhostsfile  /etc/ssh/ssh_known_hosts   /etc/ssh/ssh_known_hosts2 \n"
      "lonelykey\n"
      "forwardagent no\n"
      "user   root  ";
  // Fields not set below are expected at their defaults: "proxycommand none" leaves
  // has_proxy_command false and "hostkeyalias none" leaves the alias empty.
  EffectiveSshConfig expected;
  expected.hostname = "Web-1.example.com";
  expected.user = "root";
  expected.port = 2222;
  expected.identity_files = {"~/.ssh/id_ed25519", "~/.ssh/id_rsa"};
  expected.identities_only = true;
  expected.proxy_jump = "bastion";   // a later "none" leaves it
  expected.identity_agent = "None";  // only the exact word is none
  expected.user_known_hosts = {"/a/known_hosts", "/a/known_hosts2"};
  expected.global_known_hosts = {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"};
  EXPECT_EQ(parse_effective_ssh_config(output), expected);
}

TEST(ParseEffectiveSshConfig, EmptyOutputGivesTheDefaults) {
  EXPECT_EQ(parse_effective_ssh_config(""), EffectiveSshConfig{});
}

// A second userknownhostsfile line replaces the whole list, unlike identityfile, which adds to it:
// "/a /b" followed by "/c" leaves just "/c".
TEST(ParseEffectiveSshConfig, LaterLinesDecide) {
  const EffectiveSshConfig config = parse_effective_ssh_config(
      "userknownhostsfile /a /b\nuserknownhostsfile /c\nidentitiesonly yes\nidentitiesonly no\n"
      "proxycommand nc %h %p\nproxycommand none\n");
  EXPECT_EQ(config.user_known_hosts, Words{"/c"});
  EXPECT_EQ(config.identities_only, false);
  EXPECT_TRUE(config.has_proxy_command);  // never set back
}

TEST(ParseEffectiveSshConfig, PortMustBeAPlainU16) {
  // One leading plus sign is accepted and two are not. 65535 is the largest value that fits, so
  // 65536 counts as unusable instead of wrapping to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"22", 22},           {"+22", 22},           {"65535", 65535},       {"65536", std::nullopt},
      {"-1", std::nullopt}, {"abc", std::nullopt}, {"++22", std::nullopt}, {"22x", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    // The valid "port 22" comes first to show that an unusable later value clears the port: "port
    // 22" followed by "port 65536" ends with no port, not with 22.
    EXPECT_EQ(parse_effective_ssh_config("port 22\nport " + value + "\n").port, expected);
  }
}

TEST(SplitWords, RunsOfUnicodeWhiteSpaceSeparate) {
  // The no-break space U+00A0 and the ideographic space U+3000 separate words just as tabs and
  // blanks do. A run of separators, also at either end, yields no empty word.
  EXPECT_EQ(split_words("  /a b\t\t/c\u00a0/d\u3000 "), (Words{"/a", "b", "/c", "/d"}));
  EXPECT_EQ(split_words(""), Words{});
  EXPECT_EQ(split_words(" \n "), Words{});
}

TEST(WriteEffectiveSshConfig, NullOrTheElevenKeysInOrder) {
  JsonWriter absent;
  absent.begin_object();
  // The function writes a key and its value into an object that is already open, so the caller has
  // to begin and end the object around it.
  write_effective_ssh_config(absent, std::nullopt);
  absent.end_object();
  EXPECT_EQ(absent.text(), R"({"effective":null})");

  JsonWriter empty;
  empty.begin_object();
  write_effective_ssh_config(empty, EffectiveSshConfig{});
  empty.end_object();
  // A configuration with nothing set still shows every key: single values become null, lists
  // become [] and hasProxyCommand is false. Readers can thus tell it from "effective":null, which
  // means there is no configuration.
  EXPECT_EQ(empty.text(),
            R"({"effective":{"hostname":null,"user":null,"port":null,"identityFiles":[],"identitiesOnly":null,)"
            R"("proxyJump":null,"hasProxyCommand":false,"identityAgent":null,"userKnownHosts":[],)"
            R"("globalKnownHosts":[],"hostKeyAlias":null}})");

  JsonWriter full;
  full.begin_object();
  // The text of the proxy command does not reach the JSON: "proxycommand x" shows up only as
  // hasProxyCommand true. "identitiesonly no" gives false, which is distinct from the null of an
  // unset value.
  write_effective_ssh_config(full, parse_effective_ssh_config("hostname h\nuser u\nport 22\nidentityfile /k\n"
                                                              "identitiesonly no\nproxyjump j\nproxycommand x\n"
                                                              "identityagent /agent\nuserknownhostsfile /u\n"
                                                              "globalknownhostsfile /g\nhostkeyalias alias\n"));
  full.end_object();
  EXPECT_EQ(full.text(),
            R"({"effective":{"hostname":"h","user":"u","port":22,"identityFiles":["/k"],"identitiesOnly":false,)"
            R"("proxyJump":"j","hasProxyCommand":true,"identityAgent":"/agent","userKnownHosts":["/u"],)"
            R"("globalKnownHosts":["/g"],"hostKeyAlias":"alias"}})");
}

// What the resolution hands to the runner, answered by a responder.
class ResolveEffectiveSshConfigCommand : public ::testing::Test {
 protected:
  // The handler captures this and appends to seen_, so the runner must not outlive the fixture.
  // The answer is captured by value, so repeated calls get the same output.
  ScriptedCommandRunner runner_answering(CommandOutput answer) {
    return ScriptedCommandRunner(
        [this, answer](const CommandSpec& spec) {
          seen_.push_back(spec);
          return answer;
        },
        0ms);
  }
  // Holds the specs in call order, so index 0 belongs to the first resolution of a test.
  std::vector<CommandSpec> seen_;
};

TEST_F(ResolveEffectiveSshConfigCommand, RunsDashGTheTargetArgumentsAndTheDestination) {
  CommandOutput answer;
  answer.exit_code = 0;
  answer.stdout = "hostname 10.0.0.5\n";
  const auto runner = runner_answering(answer);

  // An alias adds no options of its own, because its settings are to come from the user's ssh
  // configuration. The "--" before the destination keeps a name that starts with a dash from being
  // read as an option.
  ASSERT_TRUE(resolve_effective_ssh_config(runner, "/usr/bin/ssh", SshTarget{SshTarget::Alias{"web"}}));
  ASSERT_TRUE(resolve_effective_ssh_config(runner, "/usr/bin/ssh",
                                           SshTarget{SshTarget::Host{"10.0.0.5", 2222, "deploy", "/k/id", "bastion"}}));
  ASSERT_EQ(seen_.size(), 2U);
  EXPECT_EQ(seen_[0].program, "/usr/bin/ssh");
  EXPECT_EQ(seen_[0].args, (Words{"-G", "--", "web"}));
  EXPECT_FALSE(seen_[0].stdin);
  // This limit is the one that the test with the hanging program waits out.
  EXPECT_EQ(seen_[0].timeout, 5s);
  // Each part of the host target becomes an option: port 2222 is -p, the user -l, the key -i and
  // the jump host -J, with the address last. IdentitiesOnly=yes goes with the key so that ssh does
  // not offer other keys held by an agent.
  EXPECT_EQ(seen_[1].args, (Words{"-G", "-p", "2222", "-l", "deploy", "-i", "/k/id", "-o", "IdentitiesOnly=yes", "-J",
                                  "bastion", "--", "10.0.0.5"}));
}

// A non-zero exit code, a missing exit code and a timeout each make the resolution fail on their
// own, whatever stdout holds.
TEST_F(ResolveEffectiveSshConfigCommand, FailuresAreKindSsh) {
  const SshTarget web{SshTarget::Alias{"web"}};
  CommandOutput only_warning;
  // Stdout is not parsed after exit code 255. The "Permanently added" notice is dropped from the
  // error text, and as it was the only line, nothing follows the colon.
  only_warning.exit_code = 255;
  only_warning.stderr = "Warning: Permanently added 'web' (ED25519) to the list of known hosts.\r\n";
  only_warning.stdout = "hostname ignored\n";
  EXPECT_EQ(resolve_effective_ssh_config(runner_answering(only_warning), "ssh", web).error(),
            AppError::ssh("Could not resolve SSH configuration for 'web': "));

  CommandOutput killed;  // no exit code
  // Several lines of stderr are joined with " | ", so the message stays on one line.
  killed.stderr = "first\nsecond\n";
  EXPECT_EQ(resolve_effective_ssh_config(runner_answering(killed), "ssh", web).error(),
            AppError::ssh("Could not resolve SSH configuration for 'web': first | second"));

  CommandOutput timed_out;
  // Exit code 0 does not outweigh the timeout: the output may be cut short, so the result is still
  // an error.
  timed_out.exit_code = 0;
  timed_out.timed_out = true;
  EXPECT_FALSE(resolve_effective_ssh_config(runner_answering(timed_out), "ssh", web));
}

TEST(ResolveEffectiveSshConfig, MissingProgram) {
  // A program that cannot be started gets its own message prefix, different from that of an ssh
  // that ran and failed. The end of the text is the system's wording for ENOENT.
  const auto result =
      resolve_effective_ssh_config(SystemCommandRunner(), "/nonexistent/ssh", SshTarget{SshTarget::Alias{"web"}});
  EXPECT_EQ(result.error(),
            AppError::ssh("OpenSSH client not available: Could not start /nonexistent/ssh: No such file or directory"));
}

// Out of descriptors, ssh cannot start: a fault of this computer, told apart from a missing ssh
// by its kind, never a server setting.
TEST(ResolveEffectiveSshConfig, NoDescriptorsLeftIsThisComputersFault) {
  // The limit belongs to the whole process, so the old value is kept and put back for the tests
  // that follow.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<UniqueFd> held;
  {
    // Every descriptor up to a low limit taken, so the runner's first pipe fails.
    rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again afterwards.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Opens until the first failure, which leaves no free descriptor below 64. With just 0, 1 and
    // 2 in use at the start, 61 opens succeed, numbers 3 to 63. The vector owns them, so they stay
    // open during the call below.
    while (true) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) break;
      held.push_back(std::move(fd));
    }
  }
  const auto result =
      resolve_effective_ssh_config(SystemCommandRunner(), "/usr/bin/ssh", SshTarget{SshTarget::Alias{"web"}});
  // Descriptors are released and the limit restored before the result is checked, so that a
  // failing expectation can still be reported and later tests can open files.
  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(result.error(), AppError::internal("This computer could not start /usr/bin/ssh: Too many open files."));
}

// The real OpenSSH client, reading a configuration file of this test.
class ResolveEffectiveSshConfigWithOpenSsh : public ::testing::Test {
 protected:
  // The wrapper gets the path of a configuration file that does not exist yet. Tests that run ssh_
  // write that file first.
  ResolveEffectiveSshConfigWithOpenSsh() { ssh_ = testing::write_ssh_wrapper(dir_ / "ssh", dir_ / "config").string(); }

  testing::TempDir dir_;
  std::string ssh_;
};

TEST_F(ResolveEffectiveSshConfigWithOpenSsh, AliasFromTheConfigurationFile) {
  // The two IdentityFile lines come back as two output lines that add up, whereas both user
  // known-hosts paths arrive on one line and are split into words. Setting GlobalKnownHostsFile
  // keeps the expectation independent of the client's built-in list.
  testing::write_file(dir_ / "config",
                      "Host web-prod\n"
                      "  HostName 10.20.30.40\n"
                      "  User deploy\n"
                      "  Port 2200\n"
                      "  IdentityFile /keys/first\n"
                      "  IdentityFile /keys/second\n"
                      "  IdentitiesOnly yes\n"
                      "  ProxyJump bastion\n"
                      "  HostKeyAlias web-prod-key\n"
                      "  UserKnownHostsFile /kh/one /kh/two\n"
                      "  GlobalKnownHostsFile /dev/null\n");
  const auto config =
      resolve_effective_ssh_config(SystemCommandRunner(), ssh_, SshTarget{SshTarget::Alias{"web-prod"}});
  // Stops the test here on failure, since the lines below dereference config.
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->hostname, "10.20.30.40");
  EXPECT_EQ(config->user, "deploy");
  EXPECT_EQ(config->port, 2200);
  EXPECT_EQ(config->identity_files, (Words{"/keys/first", "/keys/second"}));
  EXPECT_EQ(config->identities_only, true);
  EXPECT_EQ(config->proxy_jump, "bastion");
  EXPECT_FALSE(config->has_proxy_command);
  EXPECT_EQ(config->host_key_alias, "web-prod-key");
  EXPECT_EQ(config->user_known_hosts, (Words{"/kh/one", "/kh/two"}));
  EXPECT_EQ(config->global_known_hosts, Words{"/dev/null"});
}

TEST_F(ResolveEffectiveSshConfigWithOpenSsh, CommandLineArgumentsOfAHostTargetWin) {
  testing::write_file(dir_ / "config", "Host *\n  User fromconfig\n  Port 2200\n");
  // ssh ignores an -i path it cannot find, so the file has to exist. Its content does not matter,
  // because -G only prints settings and does not log in.
  testing::write_file(dir_ / "key", "not a real key, only a path");
  const auto config = resolve_effective_ssh_config(
      SystemCommandRunner(), ssh_,
      SshTarget{SshTarget::Host{"10.0.0.5", 2222, "deploy", (dir_ / "key").string(), "jump.example.com"}});
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->hostname, "10.0.0.5");
  EXPECT_EQ(config->user, "deploy");
  EXPECT_EQ(config->port, 2222);
  EXPECT_EQ(config->identity_files, Words{(dir_ / "key").string()});
  EXPECT_EQ(config->identities_only, true);
  EXPECT_EQ(config->proxy_jump, "jump.example.com");
}

TEST_F(ResolveEffectiveSshConfigWithOpenSsh, BrokenConfigurationIsReportedWithItsCleanedError) {
  testing::write_file(dir_ / "config", "Host web\n  NoSuchOption yes\n");
  const auto result = resolve_effective_ssh_config(SystemCommandRunner(), ssh_, SshTarget{SshTarget::Alias{"web"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::ssh);
  EXPECT_EQ(result.error().message, "Could not resolve SSH configuration for 'web': " + (dir_ / "config").string() +
                                        ": line 2: Bad configuration option: nosuchoption | " +
                                        (dir_ / "config").string() + ": terminating, 1 bad configuration options");
}

TEST_F(ResolveEffectiveSshConfigWithOpenSsh, ProgramThatHangsIsKilledAfterFiveSeconds) {
  // The exec replaces the shell with sleep, so killing the started process ends the sleeper too
  // and leaves no child holding the pipes open. The echo comes first so that there is stderr to
  // report.
  testing::write_file(dir_ / "hang", "#!/bin/sh\necho stuck >&2\nexec sleep 600\n");
  std::filesystem::permissions(dir_ / "hang", std::filesystem::perms::owner_all);
  const auto before = std::chrono::steady_clock::now();
  const auto result =
      resolve_effective_ssh_config(SystemCommandRunner(), (dir_ / "hang").string(), SshTarget{SshTarget::Alias{"web"}});
  const auto elapsed = std::chrono::steady_clock::now() - before;
  // The lower bound shows that the program got its full time before it was stopped. The upper one
  // shows that the call returned without waiting for the 600 seconds of the sleep.
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, testing::kHangLimit);
  // What the program wrote before it was killed is still part of the error.
  EXPECT_EQ(result.error(), AppError::ssh("Could not resolve SSH configuration for 'web': stuck"));
}

}  // namespace
}  // namespace corvane
