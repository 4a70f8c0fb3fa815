// Host-key names, scan output and the scan's refusals before any program runs.

#include "ssh/host_keys.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ssh/scripted_command_runner.h"
#include "ssh/system_command_runner.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace testing;

// Fields without a parameter, such as proxy_jump, keep their defaults. Tests that need them set
// them on the result.
EffectiveSshConfig effective_of(std::optional<std::string> hostname, std::optional<std::uint16_t> port,
                                std::optional<std::string> alias = std::nullopt) {
  EffectiveSshConfig effective;
  effective.hostname = std::move(hostname);
  effective.port = port;
  effective.host_key_alias = std::move(alias);
  return effective;
}

TEST(KnownHostsName, BracketsOnlyAHostNameOffPort22AndTakesTheAliasAsItIs) {
  struct Case {
    EffectiveSshConfig effective;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {effective_of("web.example", 22), "web.example"},
      {effective_of("web.example", std::nullopt), "web.example"},
      {effective_of("web.example", 2222), "[web.example]:2222"},
      {effective_of("10.0.0.5", 2222, "prod-web"), "prod-web"},
      {effective_of("10.0.0.5", 22, "prod-web"), "prod-web"},
      {effective_of("Web.Example", 22), "Web.Example"},  // as reported, not normalised
      {effective_of(std::nullopt, 2222, "prod-web"), "prod-web"},
      {effective_of(std::nullopt, 2222), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(known_hosts_name(c.effective), c.name) << c.effective.hostname.value_or("-");
  }
}

TEST(KnownHostsName, OnlyPlainNamesMayBeWritten) {
  for (const char* name : {"web.example", "web-1.example", "db_2", "10.0.0.5", "::1", "fe80::1", "A.b.C", "x"}) {
    EXPECT_TRUE(is_plain_known_hosts_host(name)) << name;
  }
  // Most of these would mean something else in a known-hosts line: "*" and "?" are patterns, a
  // comma separates names, "!" negates, "@" starts a marker, "|" starts a hashed name, and white
  // space ends the field. A leading dash or dot, brackets and letters outside ASCII are refused as
  // well.
  for (const char* name :
       {"", "*", "*.example", "a,b", "!x", "@revoked", "@cert-authority", "|1|abc=|def=", "-oProxyCommand", ".hidden",
        "web example", "web\texample", "[a]:22", "a?b", "héllo.example", "web\n.example"}) {
    EXPECT_FALSE(is_plain_known_hosts_host(name)) << name;
  }
}

TEST(KnownHostsLookup, OnlyKeyLinesMakeAHostKnownAndARevokedLineCountsAgainstItsOwnKey) {
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGWR9EHCyI4Sp5/EUTLOFAaNtwV40M1eHTjOMlWAoOVP";
  const std::string other = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPCTdPlT+wcTH1gEqQhRM+Ycnv82k+Tj2YLT6CqJzmaN";
  // The presented key goes through the real parser, so the lookup compares the same fields that a
  // scan would give it.
  const std::vector<ScannedHostKey> presented = parse_keyscan_output("web " + key + "\n");
  ASSERT_EQ(presented.size(), 1U);
  struct Case {
    const char* name;
    std::string output;
    bool known;
    bool revoked;
  };
  // The outputs have the form of an "ssh-keygen -F" search: a "# Host" line, then the entry found.
  // A marker such as @revoked moves the key type and data one field to the right. A hashed entry
  // counts although its name is unreadable, since the search has already matched it. A revoked
  // line never makes the host known, and it sets revoked only if its key is among the presented
  // ones.
  const Case cases[] = {
      {"nothing found", "", false, false},
      {"a plain entry", "# Host web found: line 3 \nweb " + key + "\n", true, false},
      {"a hashed entry", "# Host web found: line 1 \n|1|c2FsdA==|aGFzaA== " + key + "\n", true, false},
      {"only a CA line", "# Host web found: line 1 CA\n@cert-authority * " + key + "\n", false, false},
      {"a CA line, then an entry",
       "# Host web found: line 1 CA\n@cert-authority * " + key + "\n# Host web found: line 4 \nweb " + key + "\n", true,
       false},
      {"another key revoked for every host", "# Host web found: line 2 REVOKED\n@revoked * " + other + "\n", false,
       false},
      {"the host's retired key revoked", "# Host web found: line 2 REVOKED\n@revoked web " + other + " old\n", false,
       false},
      {"a retired key revoked beside the entry",
       "# Host web found: line 2 REVOKED\n@revoked web " + other + "\n# Host web found: line 3 \nweb " + key + "\n",
       true, false},
      {"the presented key revoked", "# Host web found: line 2 REVOKED\n@revoked * " + key + "\n", false, true},
      {"a revoked line cut short", "@revoked web ssh-ed25519\n", false, false},
  };
  for (const auto& c : cases) {
    const KnownHostsLookup lookup = read_known_hosts_lookup(c.output, presented);
    EXPECT_EQ(lookup.names_a_key, c.known) << c.name;
    EXPECT_EQ(lookup.revokes_a_presented_key, c.revoked) << c.name;
  }
}

class KeyscanOutput : public ::testing::Test {
 protected:
  // Every test gets two fresh and different key pairs, so no expectation can rest on a fixed key.
  KeyscanOutput() {
    generate_ed25519_key(dir_ / "a");
    generate_ed25519_key(dir_ / "b");
  }
  // The Base64 field of a generated public key.
  std::string key_data(const std::string& name) const {
    const std::string line = read_file(dir_ / (name + ".pub"));
    // A public key line is type, data and comment, separated by single spaces. For "ssh-ed25519
    // AAAA me" start is 12 and the next space is at 16, so four characters are taken. Without a
    // comment the rest of the line would be taken.
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
  }
  TempDir dir_;
};

TEST_F(KeyscanOutput, FingerprintIsTheOneSshKeygenShows) {
  const std::string data = key_data("a");
  const auto keys = parse_keyscan_output("[127.0.0.1]:2222 ssh-ed25519 " + data + "\n");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key_type, "ssh-ed25519");
  EXPECT_EQ(keys[0].key_data, data);
  // 7 characters of "SHA256:" and 43 of Base64: a 32-byte digest would take 44 with its "=", which
  // is left off.
  EXPECT_EQ(keys[0].fingerprint.size(), 7u + 43u);

  // ssh-keygen serves as an independent check of the computed fingerprint. Its listing puts spaces
  // around the fingerprint, so the search below matches the whole field and a leftover "=" would
  // make it fail.
  const CommandOutput listed = SystemCommandRunner().run(
      {"/usr/bin/ssh-keygen", {"-lf", (dir_ / "a.pub").string()}, std::nullopt, kHangLimit}, {});
  ASSERT_EQ(listed.exit_code, 0) << listed.stderr;
  EXPECT_NE(listed.stdout.find(" " + keys[0].fingerprint + " "), std::string::npos) << listed.stdout;
}

TEST_F(KeyscanOutput, KeepsOnlyUsableKeyLinesOnce) {
  const std::string a = key_data("a");
  const std::string b = key_data("b");
  // The first six lines are dropped, for these reasons in turn: a comment, no key data, an
  // unsupported type, characters outside Base64, a cut tail and non-zero leftover bits. An ed25519
  // key has 51 bytes, so 68 characters; cutting one leaves 67, which is no multiple of four.
  const std::string output =
      "# 127.0.0.1:22 SSH-2.0-OpenSSH_9.2\n"
      "host ssh-ed25519\n"
      "host ssh-dss AAAAB3NzaC1kc3MAAACBAP\n"
      "host ssh-ed25519 AAAA!!!broken\n"
      "host ssh-ed25519 " +
      a.substr(0, a.size() - 1) + "\n" +  // short tail
      "host ssh-rsa AAB=\n"               // leftover bits: a lenient decoder reads AAA=
      " #x ssh-rsa AAAA\n"
      "host ssh-ed25519 " +
      a + " trailing comment\r\n" + "other\tssh-ed25519   " + a + "\n" +  // the same key again
      "host sk-ssh-ed25519@openssh.com " + b;
  const auto keys = parse_keyscan_output(output);
  // Left are the indented "#x" line, key a and key b. Key a appears under "host" and under "other"
  // but counts once, because the host field plays no part in the comparison. Trailing words, a
  // carriage return and a missing last line feed do no harm.
  ASSERT_EQ(keys.size(), 3u);
  // Only a "#" in the very first column makes a comment.
  EXPECT_EQ(keys[0].key_type, "ssh-rsa");
  EXPECT_EQ(keys[0].key_data, "AAAA");
  EXPECT_EQ(keys[1].key_type, "ssh-ed25519");
  EXPECT_EQ(keys[1].key_data, a);
  EXPECT_EQ(keys[2].key_type, "sk-ssh-ed25519@openssh.com");
  EXPECT_EQ(keys[2].key_data, b);
}

TEST(KeyscanOutputTypes, AcceptsTheFourKeyTypeRules) {
  // The data is valid for each row, so the key type alone decides whether a line is kept.
  const std::string blob = "AAAA";  // three zero bytes, canonical
  struct Case {
    const char* type;
    bool accepted;
  };
  // A certificate suffix is accepted after ssh-ed25519 but not after ssh-rsa, and the match
  // depends on case.
  const Case cases[] = {{"ssh-ed25519", true},
                        {"ssh-ed25519-cert-v01@openssh.com", true},
                        {"ecdsa-sha2-nistp256", true},
                        {"ssh-rsa", true},
                        {"ssh-rsa-cert-v01@openssh.com", false},
                        {"sk-ecdsa-sha2-nistp256@openssh.com", true},
                        {"ssh-dss", false},
                        {"SSH-RSA", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_keyscan_output(std::string("h ") + c.type + " " + blob + "\n").size(), c.accepted ? 1u : 0u)
        << c.type;
  }
}

TEST(KeyscanOutputBase64, OnlyCanonicalPaddingDecodes) {
  struct Case {
    const char* data;
    bool decodes;
  };
  // "B" stands for the value 1, so "AB==" and "AAB=" leave a set bit that belongs to no byte and
  // are refused, while "AA==" leaves zeros. The "-" and "_" of the URL alphabet are refused too.
  // "AAAA AAAA" passes because the data field ends at the space and the second word counts as a
  // comment.
  const Case cases[] = {{"AAAA", true},  {"AA==", true},     {"AAA=", true},     {"AB==", false}, {"AAB=", false},
                        {"AA=", false},  {"AA", false},      {"A===", false},    {"====", false}, {"AA=A", false},
                        {"AA-_", false}, {"AAAAAA==", true}, {"AAAA AAAA", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_keyscan_output(std::string("h ssh-rsa ") + c.data).size(), c.decodes ? 1u : 0u) << c.data;
  }
}

// A runner that records what it was asked to run and answers nothing.
struct RecordingRunner {
  // Shared, so the handler inside the runner and the test look at the same list, even if the
  // runner is copied.
  std::shared_ptr<std::vector<CommandSpec>> calls = std::make_shared<std::vector<CommandSpec>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  // Captures copies of the two pointers instead of this, so the handler does not depend on where
  // the struct lives. Both pointers must be declared before the runner, because its initializer
  // reads them. The lock allows calls from several threads.
  ScriptedCommandRunner runner{[calls = calls, mutex = mutex](const CommandSpec& spec) {
                                 std::lock_guard lock(*mutex);
                                 calls->push_back(spec);
                                 return CommandOutput{};
                               },
                               std::chrono::milliseconds(0)};
};

TEST(ScanHostKeys, RefusesBeforeAnyProgramRuns) {
  // Host name and port are valid here, so only the jump host or the proxy command can be the cause
  // of the refusal.
  auto behind_jump = effective_of("10.0.0.5", 22);
  behind_jump.proxy_jump = "bastion";
  auto behind_proxy = effective_of("10.0.0.5", 22);
  behind_proxy.has_proxy_command = true;
  const std::string proxy_message =
      "This host is reached through a jump host/proxy, so its key cannot be fetched directly. Connect once from "
      "Terminal (`ssh <alias>`), verify the fingerprint, and accept it there.";
  const std::string name_message =
      "This host's known-hosts name cannot be written safely; check HostKeyAlias and HostName in your SSH "
      "configuration.";
  struct Case {
    EffectiveSshConfig effective;
    AppError error;
  };
  // A missing host name is an ssh error, while the other refusals are validation errors. The alias
  // rows have a good host name, which shows that the name to be written is checked separately from
  // the address to be scanned.
  const Case cases[] = {
      {behind_jump, AppError::validation(proxy_message)},
      {behind_proxy, AppError::validation(proxy_message)},
      {effective_of(std::nullopt, 22), AppError::ssh("No effective HostName for this target.")},
      {effective_of("bad host", 22), AppError::validation("Enter a valid hostname or IP address.")},
      {effective_of("10.0.0.5", 22, "*"), AppError::validation(name_message)},
      {effective_of("10.0.0.5", 2222, "a,b"), AppError::validation(name_message)},
      {effective_of("10.0.0.5", 22, "@revoked"), AppError::validation(name_message)},
      {effective_of("10.0.0.5", 22, "|1|c2FsdA==|aGFzaA=="), AppError::validation(name_message)},
      {effective_of("10.0.0.5", 22, "!other"), AppError::validation(name_message)},
      // Brackets go for the scan but the reported name is kept as it is.
      {effective_of("[10.0.0.5]", 22), AppError::validation(name_message)},
  };
  TempDir dir;
  SshTools tools = SshTools::create(dir / "known_hosts");
  for (const auto& c : cases) {
    // A new recorder for each case, so that the empty call list speaks for this case alone.
    RecordingRunner recording;
    const auto scan = scan_host_keys(recording.runner, tools, c.effective);
    ASSERT_FALSE(scan) << c.effective.hostname.value_or("-");
    EXPECT_EQ(scan.error(), c.error) << c.effective.hostname.value_or("-");
    EXPECT_TRUE(recording.calls->empty()) << c.effective.hostname.value_or("-");
  }
}

TEST(ScanHostKeys, ProxyJumpNoneIsNoJumpHost) {
  // parse_effective_ssh_config drops "none", so a scan of such a host goes ahead.
  const auto effective = parse_effective_ssh_config("hostname 127.0.0.1\nport 1\nproxyjump none\nproxycommand none\n");
  TempDir dir;
  SshTools tools = SshTools::create(dir / "known_hosts");
  RecordingRunner recording;
  const auto scan = scan_host_keys(recording.runner, tools, effective);
  // The recorder answers with empty output, so the scan must fail and no network is touched. That
  // a call was recorded is what shows the jump host check was passed.
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), AppError::ssh("Could not fetch a host key from 127.0.0.1:1. The host may be unreachable "
                                        "from this network."));
  // One run asks for all three key types, and an empty answer is not retried.
  ASSERT_EQ(recording.calls->size(), 1u);
  EXPECT_EQ(recording.calls->front().program, tools.ssh_keyscan);
  EXPECT_EQ(recording.calls->front().args,
            (std::vector<std::string>{"-T", "5", "-p", "1", "-t", "ed25519,ecdsa,rsa", "--", "127.0.0.1"}));
  // ssh-keyscan gets 5 seconds by its own -T option. The runner's 10 are longer, so the tool can
  // normally give up by itself before it is killed.
  EXPECT_EQ(recording.calls->front().timeout, std::chrono::seconds(10));
  EXPECT_FALSE(recording.calls->front().stdin);
}

}  // namespace
}  // namespace corvane
