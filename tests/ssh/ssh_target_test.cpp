/*
 * Checks the path from stored server settings to an ssh command line. target_from_settings picks
 * an alias or a host form by mode, validates and normalises the fields, and reports the first
 * failure as a validation error. The resulting target then supplies option arguments through
 * append_target_args and the final host word through destination(), so the two together describe
 * where ssh connects.
 */
#include "ssh/ssh_target.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;

// Takes the mode as free text, so a test can also store a word that is no known mode.
SshConfig settings_in_mode(std::string mode) {
  SshConfig settings;
  settings.server_id = "srv-1";
  settings.mode = StoredSshMode(mode);
  return settings;
}

TEST(AppendTargetArgs, AliasGivesNothingHostGivesItsFieldsInOrder) {
  // Neither target yields options: an alias leaves them to ssh's own configuration, and a bare
  // address appears in destination() instead.
  EXPECT_EQ(append_target_args(SshTarget{SshTarget::Alias{"web"}}), Args{});
  EXPECT_EQ(append_target_args(SshTarget{SshTarget::Host{"10.0.0.5", {}, {}, {}, {}}}), Args{});
  // IdentitiesOnly=yes travels with the key. Without it ssh could also offer other keys held by an
  // agent, and a server may refuse after too many attempts.
  EXPECT_EQ(append_target_args(SshTarget{SshTarget::Host{"10.0.0.5", 2222, "deploy", "/k/id", "bastion"}}),
            (Args{"-p", "2222", "-l", "deploy", "-i", "/k/id", "-o", "IdentitiesOnly=yes", "-J", "bastion"}));
  EXPECT_EQ(append_target_args(SshTarget{SshTarget::Host{"10.0.0.5", {}, {}, "/k/id", {}}}),
            (Args{"-i", "/k/id", "-o", "IdentitiesOnly=yes"}));
}

TEST(SshTargetDestination, AliasOrHost) {
  EXPECT_EQ(SshTarget{SshTarget::Alias{"web"}}.destination(), "web");
  EXPECT_EQ((SshTarget{SshTarget::Host{"10.0.0.5", 22, {}, {}, {}}}.destination()), "10.0.0.5");
}

TEST(TargetFromSettings, AliasModeValidatesTheAlias) {
  SshConfig settings = settings_in_mode("alias");
  settings.profile_alias = "  prod-web ";
  // Alias mode takes no notice of the host, even when one is stored.
  settings.host = "ignored.example.com";
  EXPECT_EQ(target_from_settings(settings, std::nullopt), SshTarget{SshTarget::Alias{"prod-web"}});

  // An absent alias is handled like an empty one, so the message quotes ''.
  settings.profile_alias.reset();
  const auto missing = target_from_settings(settings, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::validation);
  EXPECT_TRUE(missing.error().message.starts_with("'' is not a usable SSH Host alias."));
}

TEST(TargetFromSettings, ProfileWithoutAddressNamesTheProfile) {
  SshConfig settings = settings_in_mode("profile");
  settings.connection_profile_name = "Office";
  EXPECT_EQ(target_from_settings(settings, std::nullopt).error(),
            AppError::validation("This server has no IP address for the \"Office\" connection profile."));
  // With no profile name the message falls back to "shared", and an empty host counts as no
  // address.
  settings.connection_profile_name.reset();
  settings.host = "";
  EXPECT_EQ(target_from_settings(settings, std::nullopt).error(),
            AppError::validation("This server has no IP address for the \"shared\" connection profile."));
}

TEST(TargetFromSettings, HostFormNormalisesEveryField) {
  testing::TempDir home;
  testing::write_file(home / "id_ed25519", "key");
  // A stored word that is no mode reads like manual.
  for (const char* mode : {"manual", "profile", "Alias"}) {
    SCOPED_TRACE(mode);
    SshConfig settings = settings_in_mode(mode);
    // Comes out trimmed, in lower case and without the final dot.
    settings.host = " Web-1.Example.com. ";
    settings.port = 2222;
    settings.username = " deploy ";
    // The tilde expands against the home passed in below, where the key file was written; a
    // missing file would be refused.
    settings.identity_file = "~/id_ed25519";
    settings.jump_host = "bastion";
    EXPECT_EQ(
        target_from_settings(settings, home.path()),
        (SshTarget{SshTarget::Host{"web-1.example.com", 2222, "deploy", (home / "id_ed25519").string(), "bastion"}}));
  }
  // Empty optional texts are absent, not errors.
  SshConfig bare = settings_in_mode("manual");
  bare.host = "10.0.0.5";
  bare.username = "";
  bare.identity_file = "";
  bare.jump_host = "";
  EXPECT_EQ(target_from_settings(bare, std::nullopt), (SshTarget{SshTarget::Host{"10.0.0.5", {}, {}, {}, {}}}));
}

TEST(TargetFromSettings, FirstFailingCheckInOrderHostPortUserKeyJump) {
  using Breaker = void (*)(SshConfig&);
  // The rows stand in the order in which the checks run, so moving a row breaks the test.
  const std::vector<std::pair<Breaker, std::string>> checks = {
      {[](SshConfig& s) { s.host = "bad host"; }, "Enter a valid hostname or IP address."},
      {[](SshConfig& s) { s.port = 70000; }, "Port must be between 1 and 65535."},
      {[](SshConfig& s) { s.username = "-u"; }, "Username may contain letters, digits, '_', '-' and '.' only."},
      {[](SshConfig& s) { s.identity_file = "relative"; }, "Identity file must be an absolute path or start with ~/."},
      {[](SshConfig& s) { s.jump_host = ","; }, "Jump host must be [user@]host[:port] or a trusted SSH alias."},
  };
  // Break the field under test and every field after it: the earliest one is reported.
  for (std::size_t first = 0; first < checks.size(); ++first) {
    SCOPED_TRACE(checks[first].second);
    SshConfig settings = settings_in_mode("manual");
    settings.host = "10.0.0.5";
    // With first = 2, host and port stay valid while user, key and jump host are all broken, and
    // the username message must win.
    for (std::size_t i = first; i < checks.size(); ++i) checks[i].first(settings);
    EXPECT_EQ(target_from_settings(settings, std::nullopt).error(), AppError::validation(checks[first].second));
  }
  SshConfig port_zero = settings_in_mode("manual");
  port_zero.host = "10.0.0.5";
  // Zero is a stored value out of range, not a way of saying that no port is set.
  port_zero.port = 0;
  EXPECT_EQ(target_from_settings(port_zero, std::nullopt).error(),
            AppError::validation("Port must be between 1 and 65535."));
}

}  // namespace
}  // namespace corvane
