/*
 * Checks the rules that stored or typed ssh settings must pass before use. Each text validator
 * trims its input and returns either the normalised value or a validation error with a fixed
 * wording, which is why two table-driven helpers can serve several of them. Port, confidence word
 * and tilde expansion have their own signatures and are tested directly. The identity file rule
 * builds on tilde expansion and also looks at the disk, so its test works in a temporary folder.
 */
#include "ssh/ssh_validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane {
namespace {

// Starts mid-sentence because the refused alias is put in front of it in quotes.
const std::string kAliasMessage =
    "is not a usable SSH Host alias. Aliases may contain letters, digits, '.', '_', '-', '+', '@' and ':' and must "
    "not start with '-' or contain wildcards.";
const std::string kHostnameMessage = "Enter a valid hostname or IP address.";
const std::string kUsernameMessage = "Username may contain letters, digits, '_', '-' and '.' only.";
const std::string kJumpMessage = "Jump host must be [user@]host[:port] or a trusted SSH alias.";

struct Accepts {
  std::string input;
  std::string expected;
};

// Takes the validator as a plain function pointer. A failed ASSERT returns from this helper only:
// the remaining cases are skipped, but the calling test runs on.
void expect_accepts(Result<std::string> (*rule)(std::string_view), const std::vector<Accepts>& cases) {
  for (const Accepts& c : cases) {
    SCOPED_TRACE("input: [" + c.input + "]");
    const auto result = rule(c.input);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, c.expected);
  }
}

// Compares the whole message for each input, which also proves that the refused text isn't echoed
// in it.
void expect_refuses(Result<std::string> (*rule)(std::string_view), const std::vector<std::string>& inputs,
                    const std::string& message) {
  for (const std::string& input : inputs) {
    SCOPED_TRACE("input: [" + input + "]");
    const auto result = rule(input);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().kind, ErrorKind::validation);
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(ValidateHostAlias, AcceptsTrimmedAliases) {
  // Trimming covers Unicode spaces such as U+00A0 and U+3000, not just ASCII ones. Case is kept,
  // and 253 characters is the longest alias accepted.
  expect_accepts(validate_host_alias, {
                                          {"  web-1  ", "web-1"},
                                          {"\u00a0Prod.DB_2\u3000", "Prod.DB_2"},
                                          {"deploy@web+1:2222", "deploy@web+1:2222"},
                                          {std::string(253, 'a'), std::string(253, 'a')},
                                      });
}

TEST(ValidateHostAlias, RefusesOptionsPatternsAndOddCharactersEchoingTheAlias) {
  for (const std::string input : {"-oProxyCommand=x", "web*", "web ?", "web 1", "a/b", "wéb", "!web", "\"web\""}) {
    SCOPED_TRACE(input);
    const auto result = validate_host_alias(input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::validation);
    EXPECT_EQ(result.error().message, "'" + input + "' " + kAliasMessage);
  }
  // The alias is trimmed before it is quoted, so blanks alone show as an empty pair of quotes.
  EXPECT_EQ(validate_host_alias("   ").error().message, "'' " + kAliasMessage);
  EXPECT_FALSE(validate_host_alias(std::string(254, 'a')));
  // A long refused alias shows its first 60 characters and an ellipsis.
  EXPECT_EQ(validate_host_alias(std::string(70, 'b') + "*").error().message,
            "'" + std::string(60, 'b') + "…' " + kAliasMessage);
}

TEST(ValidateHostname, NormalisesAddressesAndNames) {
  // Names are put in lower case and lose all trailing dots, while an IPv6 address keeps its case.
  // Brackets are stripped even when doubled or unmatched.
  expect_accepts(validate_hostname, {
                                        {" 192.168.1.20 ", "192.168.1.20"},
                                        {"[2001:DB8::1]", "2001:DB8::1"},
                                        {"[[::1]]", "::1"},
                                        {"[::ffff:10.0.0.1", "::ffff:10.0.0.1"},
                                        {"Web-1.Example.COM.", "web-1.example.com"},
                                        {"example.com...", "example.com"},
                                        {"my_host.internal", "my_host.internal"},
                                        // Not IPv4 (leading zero, number above 255), but valid names.
                                        {"10.01.0.1", "10.01.0.1"},
                                        {"256.1.1.1", "256.1.1.1"},
                                        {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
                                    });
}

TEST(ValidateHostname, RefusesWithoutEcho) {
  // Covers a label of 64 characters, one above the limit, and an address with a zone suffix. The
  // explicit length 5 keeps the zero byte and the x behind it in the input; without it the string
  // would end at "::1" and be a valid address.
  expect_refuses(validate_hostname,
                 {"", "...", "-web.com", "web-.com", "web..com", std::string(64, 'a') + ".com", "fe80::1%eth0",
                  "host name", "wéb.com", "-oProxyCommand=x", "a:b", std::string(254, 'a'), std::string("::1\0x", 5)},
                 kHostnameMessage);
}

TEST(ValidateUsername, AcceptsAndRefuses) {
  // Unlike host names, user names keep their case; 64 characters pass and 65 don't.
  expect_accepts(
      validate_username,
      {{"dizoz", "dizoz"}, {"  Deploy.User_1 ", "Deploy.User_1"}, {std::string(64, 'u'), std::string(64, 'u')}});
  expect_refuses(validate_username, {"", "-root", "web user", "root@host", std::string(65, 'u'), "jörg"},
                 kUsernameMessage);
}

TEST(ValidateJumpHost, AcceptsHopListsAndRefusesTheRest) {
  // The limit of 512 applies to the whole list. A single hop of that length passes, so hops aren't
  // held to the shorter limits of validate_hostname.
  expect_accepts(validate_jump_host,
                 {{" bastion ", "bastion"},
                  {"deploy@bastion.example.com:2222,inner", "deploy@bastion.example.com:2222,inner"},
                  {"[2001:db8::1]:22", "[2001:db8::1]:22"},
                  {std::string(512, 'j'), std::string(512, 'j')}});
  // Each hop is checked by itself: an empty one at either end or in the middle fails, and so does
  // a leading dash in the second. Spaces are trimmed around the list, not inside it.
  expect_refuses(validate_jump_host,
                 {"", ",bastion", "bastion,", "a,,b", "a, b", "-J", "a,-b", "bastion/x", std::string(513, 'j')},
                 kJumpMessage);
}

TEST(ValidatePort, Range) {
  // No port is a success that holds an empty optional, distinct from an error.
  EXPECT_EQ(validate_port(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(validate_port(1).value(), 1);
  EXPECT_EQ(validate_port(65535).value(), 65535);
  // The 64-bit type lets 65536 reach the check as it is instead of wrapping to 0 in a narrower
  // one.
  for (const std::int64_t bad : {0LL, -1LL, 65536LL, 70000LL}) {
    SCOPED_TRACE(bad);
    const auto result = validate_port(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::validation("Port must be between 1 and 65535."));
  }
}

TEST(ParseMatchConfidence, KeepsOnlyTheFourWords) {
  EXPECT_EQ(parse_match_confidence("manual"), MatchConfidence::manual);
  EXPECT_EQ(parse_match_confidence("high"), MatchConfidence::high);
  // Matching is case-sensitive, and an unknown word gives an empty optional rather than an error.
  EXPECT_EQ(parse_match_confidence("Low"), std::nullopt);
  EXPECT_EQ(parse_match_confidence("certain"), std::nullopt);
  EXPECT_EQ(parse_match_confidence(std::nullopt), std::nullopt);
}

TEST(ExpandTilde, JoinsUnderTheHomeDirectory) {
  const std::optional<std::filesystem::path> home = std::filesystem::path("/Users/u");
  const std::optional<std::filesystem::path> home_with_slash = std::filesystem::path("/Users/u/");
  EXPECT_EQ(expand_tilde("~/.ssh/id_ed25519", home), "/Users/u/.ssh/id_ed25519");
  EXPECT_EQ(expand_tilde("~/.ssh/id_ed25519", home_with_slash), "/Users/u/.ssh/id_ed25519");
  // Joining an empty rest leaves the home directory with a trailing slash.
  EXPECT_EQ(expand_tilde("~/", home), "/Users/u/");
  // What follows "~/" is "/etc/key", itself absolute, and joining an absolute path replaces the
  // home directory.
  EXPECT_EQ(expand_tilde("~//etc/key", home), "/etc/key");
  // Only a leading "~/" is expanded; a lone tilde and another user's home stay as they are.
  for (const char* unchanged : {"~", "~bob/.ssh/key", "/etc/key", "relative/key"}) {
    EXPECT_EQ(expand_tilde(unchanged, home), unchanged);
  }
  EXPECT_EQ(expand_tilde("~/.ssh/key", std::nullopt), "~/.ssh/key");
}

TEST(ValidateIdentityFile, ChecksThePathAndTheFile) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / ".ssh");
  testing::write_file(dir / ".ssh" / "id_ed25519", "key");
  std::filesystem::create_symlink(dir / ".ssh" / "id_ed25519", dir / ".ssh" / "link");
  const std::optional<std::filesystem::path> home = dir.path();
  const std::optional<std::filesystem::path> home_with_slash = std::filesystem::path(dir.path().string() + "/");
  const std::string key = (dir / ".ssh" / "id_ed25519").string();

  EXPECT_EQ(validate_identity_file("  ~/.ssh/id_ed25519 ", home), key);
  EXPECT_EQ(validate_identity_file("~/.ssh/id_ed25519", home_with_slash), key);
  EXPECT_EQ(validate_identity_file(key, std::nullopt), key);
  // The link is accepted because it leads to a file, but the path returned is the link's own, not
  // its target's.
  EXPECT_EQ(validate_identity_file("~/.ssh/link", home), (dir / ".ssh" / "link").string());

  struct Refusal {
    std::string input;
    std::optional<std::filesystem::path> home;
    std::string message;
  };
  // Grouped by the check that fails: first empty text, a leading dash, quotes and control
  // characters, then paths that aren't absolute after expansion, then the disk. Without a home the
  // tilde stays in place, so that path counts as not absolute. A directory is reported as not
  // found, just like a missing file.
  const std::vector<Refusal> refusals = {
      {"", home, "Identity file path is invalid."},
      {"-oProxyCommand=x", home, "Identity file path is invalid."},
      {"~/.ssh/id\"x", home, "Identity file path is invalid."},
      {"~/.ssh/id\nx", home, "Identity file path is invalid."},
      {std::string("~/.ssh/id\0x", 11), home, "Identity file path is invalid."},
      {"~/.ssh/id_ed25519", std::nullopt, "Identity file must be an absolute path or start with ~/."},
      {".ssh/id_ed25519", home, "Identity file must be an absolute path or start with ~/."},
      {"~bob/.ssh/id_ed25519", home, "Identity file must be an absolute path or start with ~/."},
      {"~/.ssh/missing", home,
       "Identity file not found: " + (dir / ".ssh" / "missing").string() +
           ". The key must already exist on this computer."},
      {"~/.ssh", home,
       "Identity file not found: " + (dir / ".ssh").string() + ". The key must already exist on this computer."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.input);
    const auto result = validate_identity_file(r.input, r.home);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::validation(r.message));
  }
}

}  // namespace
}  // namespace corvane
