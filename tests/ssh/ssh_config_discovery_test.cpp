/*
 * Tests how host aliases are found in ssh configuration files, resolved to the settings ssh would
 * use, and reported as JSON or over IPC. The direct tests plant a small `.ssh` tree in a temporary
 * home and call the scanning functions themselves, while the last three start a program process
 * and send it numbered requests. Where ssh itself runs, it has to read the planted tree, so a test
 * either wraps ssh around that config file or redirects the account's home directory. Two of the
 * direct tests compare snapshots from before and after a scan to show that the tree was left as it
 * was.
 */
#include "ssh/ssh_config_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "ssh/alias_scan.h"
#include "ssh/system_command_runner.h"
#include "support/db_seed.h"
#include "support/ipc_process.h"
#include "support/passwd_home.h"
#include "support/program_home.h"
#include "support/shell_commands.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Creates missing parent folders first, so one call can plant a nested file such as
// `.ssh/conf.d/a.conf` in an empty home. Folders that already exist are accepted, so repeated
// calls into one tree work.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

// Keeps the scan's order and any duplicates, so comparing the result checks ordering and
// deduplication as well as content.
std::vector<std::string> aliases_of(const std::vector<DiscoveredAlias>& found) {
  std::vector<std::string> aliases;
  for (const auto& entry : found) aliases.push_back(entry.alias);
  return aliases;
}

// Every file and folder under `root` with its mode and content, to show a scan changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself instead of its target. The zeroed struct keeps the
    // mode defined even if the call fails.
    struct stat info{};
    ::lstat(entry.path().c_str(), &info);
    std::string state = std::to_string(info.st_mode) + ":";
    // Folders and links are represented by their mode alone; only regular files have content to
    // read.
    if (S_ISREG(info.st_mode)) state += read_file(entry.path());
    // The full path is the key, so an added, removed or renamed entry also makes two snapshots
    // differ.
    files[entry.path().string()] = state;
  }
  return files;
}

TEST(SshConfigDiscovery, SplitsArgumentsLikeTheClient) {
  // A `#` starts a comment only at the beginning of an unquoted word: `#all` gives nothing,
  // `in#side` stays whole and `"#quoted"` is an ordinary word. An empty quoted string adds no
  // word, and an unclosed quote runs to the end of the text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a b\tc", {"a", "b", "c"}},
      {"\"db 1\" plain", {"db 1", "plain"}},
      {"\"\"", {}},
      {"one # rest is comment", {"one"}},
      {"#all", {}},
      {"in#side", {"in#side"}},
      {"\"#quoted\" x", {"#quoted", "x"}},
      {"open \"quote left", {"open", "quote left"}},
      {"a\u00a0b", {"a", "b"}},  // Unicode white space separates too
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_config_args(text), words) << text;
}

TEST(SshConfigDiscovery, ReadsHostAndIncludeLinesAcrossFiles) {
  TempDir home;
  TempDir elsewhere;
  const fs::path ssh = home.path() / ".ssh";
  // From the first Host line only `web-1` and `quoted` are expected: the name with a space, the
  // wildcard patterns, the negated name and `plain#x` are dropped. `HOST=eq1` and `host = eq2 eq3`
  // show that the keyword ignores case and accepts an equals sign with or without spaces. `Match
  // host foo` adds no alias, and the Host line after it is read as usual.
  put(ssh / "config",
      "# a comment\n"
      "Host web-1 \"db 1\" *.example.com !bad \"quoted\" a?b plain#x # trailing words\n"
      "HOST=eq1\n"
      "host = eq2 eq3\n"
      "Host\n"
      "HostName ignored.example\n"
      "  IdentityFile ~/.ssh/id_never_read\n"
      "Match host foo\n"
      "Host after-match\n"
      "Include conf.d/*\n"
      "Include ~/other/extra.conf " +
          (elsewhere.path() / "abs.conf").string() +
          "\n"
          "Include \"loop a\" missing-file\n");
  put(ssh / "conf.d/.hidden", "Host hidden-one\n");
  // Repeats `web-1` so that a later duplicate has to be dropped, and uses CRLF line ends, which
  // must not stick to the alias `crlf-ok`.
  put(ssh / "conf.d/a.conf", "Host from-a web-1\r\nHost crlf-ok\r\n");
  // The byte \xff is not valid UTF-8. The expected list lacks even `bad-utf8`, whose own line is
  // well formed, so one bad byte rules out the whole file.
  put(ssh / "conf.d/b.conf", "Host bad-utf8\nHost x\xff\n");
  // A folder whose name matches the glob; the scan has to pass over it and carry on.
  fs::create_directories(ssh / "conf.d/subdir.conf");
  // A relative include is looked up under `.ssh` even when the including file lies elsewhere, so
  // `rel-in-ssh` is expected and `wrong-folder` is not.
  put(home.path() / "other/extra.conf", "Host from-home\nInclude relative.conf\n");
  put(home.path() / "other/relative.conf", "Host wrong-folder\n");
  put(ssh / "relative.conf", "Host rel-in-ssh\n");
  put(elsewhere.path() / "abs.conf", "Host abs-one\n");
  // These two files include themselves and each other, and `../.ssh/loop_b` reaches the second by
  // another spelling. The scan must still end and report each of the two aliases once.
  put(ssh / "loop a", "Host loop-a\nInclude \"loop a\"\nInclude loop_b\n");
  put(ssh / "loop_b", "Host loop-b\nInclude \"loop a\" ../.ssh/loop_b\n");
  const auto before = snapshot(home.path());

  const auto found = discover_ssh_aliases(home.path());
  EXPECT_EQ(aliases_of(found),
            (std::vector<std::string>{"web-1", "quoted", "eq1", "eq2", "eq3", "after-match", "hidden-one", "from-a",
                                      "crlf-ok", "from-home", "rel-in-ssh", "abs-one", "loop-a", "loop-b"}));
  // Indexes 0 and 7 are read below, so a shorter list has to stop the test here.
  ASSERT_GE(found.size(), 8u);
  EXPECT_EQ(found[0].config_file, ssh / "config");  // the first occurrence wins
  // Index 7 is `from-a`: an alias is credited to the included file that declares it, not to the
  // main config.
  EXPECT_EQ(found[7].config_file, ssh / "conf.d/a.conf");
  EXPECT_EQ(snapshot(home.path()), before);
}

TEST(SshConfigDiscovery, StopsBelowSixteenIncludesAndAtTwoThousandAliases) {
  TempDir home;
  const fs::path ssh = home.path() / ".ssh";
  put(ssh / "config", "Host depth-0\nInclude d1\n");
  // File dN declares depth-N and includes the next one, which makes the chain longer than the
  // limit.
  for (int depth = 1; depth <= 17; ++depth) {
    put(ssh / ("d" + std::to_string(depth)),
        "Host depth-" + std::to_string(depth) + "\nInclude d" + std::to_string(depth + 1) + "\n");
  }
  const auto deep = aliases_of(discover_ssh_aliases(home.path()));
  // The main file and d1 to d16 give 17 aliases, depth-0 to depth-16. The file d17 exists, but the
  // include that leads to it is no longer followed.
  ASSERT_EQ(deep.size(), 17u);
  EXPECT_EQ(deep.back(), "depth-16");

  std::string many;
  // The loop writes one alias more than the cap: many-0 to many-2000 are 2001 names, so many-1999
  // is the last one kept.
  for (int i = 0; i < 2001; ++i) many += "Host many-" + std::to_string(i) + "\n";
  put(ssh / "config", many);
  const auto capped = aliases_of(discover_ssh_aliases(home.path()));
  ASSERT_EQ(capped.size(), kMaxDiscoveredAliases);
  EXPECT_EQ(capped.back(), "many-1999");

  // The d files stay in the folder, but without the main config nothing leads to them, and the
  // result is an empty list, not an error.
  fs::remove(ssh / "config");
  EXPECT_TRUE(discover_ssh_aliases(home.path()).empty());
}

TEST(SshConfigDiscovery, ResolvesEachAliasWithTheClientInListOrder) {
  TempDir home;
  const fs::path config = home.path() / ".ssh/config";
  // `HostName %z` uses a token that ssh does not accept there, so resolving `broken` fails while
  // the aliases around it must still succeed.
  std::string text =
      "Host web-1\n  HostName 203.0.113.5\n  User dizoz\n  Port 2222\n  IdentityFile /keys/id_test\n"
      "  IdentitiesOnly yes\n  ProxyJump bastion\n"
      "Host broken\n  HostName %z\n";
  // More aliases than workers, so the order must come from the list, not from who finished first.
  for (int i = 0; i < 9; ++i) text += "Host plain-" + std::to_string(i) + "\n";
  put(config, text);
  // Of ssh's default keys only this one exists: aliases without IdentityFile show just it.
  put(home.path() / ".ssh/id_ed25519", "key");
  const auto before = snapshot(home.path());

  // The wrapper decides which config ssh reads and ssh_home decides where the scan looks for
  // aliases. Both have to point to the same tree, or ssh would be asked about names it does not
  // know.
  SshTools tools;
  tools.ssh = write_ssh_wrapper(home.path() / "ssh-wrapper", config).string();
  tools.ssh_home = home.path();
  const SshService service{std::make_shared<SystemCommandRunner>(), std::make_shared<SshTools>(tools)};
  const auto profiles = scan_user_ssh_aliases(service);

  // Eleven is `web-1`, `broken` and the nine plain aliases; a failed alias keeps its place in the
  // list.
  ASSERT_EQ(profiles.size(), 11u);
  const SshProfile& web = profiles[0];
  EXPECT_EQ(web.alias, "web-1");
  EXPECT_EQ(web.config_file, config.string());
  EXPECT_EQ(web.effective_host, "203.0.113.5");
  EXPECT_EQ(web.effective_user, "dizoz");
  EXPECT_EQ(web.effective_port, 2222);
  EXPECT_EQ(web.identity_files, std::vector<std::string>{"/keys/id_test"});
  EXPECT_EQ(web.identities_only, true);
  EXPECT_EQ(web.proxy_jump, "bastion");
  EXPECT_FALSE(web.has_proxy_command);
  EXPECT_FALSE(web.resolve_error);

  const SshProfile& broken = profiles[1];
  EXPECT_EQ(broken.alias, "broken");
  // The next line dereferences the optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(broken.resolve_error);
  EXPECT_NE(broken.resolve_error->find("broken"), std::string::npos) << *broken.resolve_error;
  // After a failed resolution the settings stay unset, so a caller cannot mistake defaults for an
  // answer from ssh.
  EXPECT_TRUE(broken.identity_files.empty());
  EXPECT_FALSE(broken.has_proxy_command);
  EXPECT_FALSE(broken.effective_host);
  EXPECT_FALSE(broken.identities_only);

  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(profiles[2 + i].alias, "plain-" + std::to_string(i));
    // Without a HostName line ssh takes the alias itself as the host.
    EXPECT_EQ(profiles[2 + i].effective_host, "plain-" + std::to_string(i));
    // The whole scan shares one timestamp, whichever worker resolved the alias.
    EXPECT_EQ(profiles[2 + i].discovered_at, web.discovered_at);
    EXPECT_EQ(profiles[2 + i].identity_files, std::vector<std::string>{"~/.ssh/id_ed25519"});
  }
  // The wrapper was written after the first snapshot, so it has to go before the trees are
  // compared. The error code overload does not throw; a wrapper left behind would show up in the
  // comparison.
  std::error_code ignored;
  fs::remove(home.path() / "ssh-wrapper", ignored);
  EXPECT_EQ(snapshot(home.path()), before);
}

TEST(OfferedIdentityFiles, DefaultsOnlyWhenTheyExistConfiguredFilesAsListed) {
  TempDir home;
  put(home.path() / ".ssh/id_ecdsa", "key");
  fs::create_directories(home.path() / ".ssh/id_rsa");  // a folder is no key
  const std::vector<std::string> defaults = {"~/.ssh/id_rsa", "~/.ssh/id_ecdsa", "~/.ssh/id_ed25519"};
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    std::vector<std::string> defaults;
    std::vector<std::string> offered;
  };
  // Existence matters only when the listed files are the complete default list: `id_rsa` is a
  // folder and `id_ed25519` is missing, so `id_ecdsa` is left. One default name listed alone
  // counts as configured and is kept although no such file exists. With an empty defaults list
  // nothing can be recognised as a default, so the list comes back unchanged.
  const std::vector<Case> cases = {
      {"ssh's defaults", defaults, defaults, {"~/.ssh/id_ecdsa"}},
      {"configured, one missing", {"~/.ssh/id_rsa", "/keys/none"}, defaults, {"~/.ssh/id_rsa", "/keys/none"}},
      {"configured, one of the default names", {"~/.ssh/id_ed25519"}, defaults, {"~/.ssh/id_ed25519"}},
      {"defaults unknown", defaults, {}, defaults},
      {"nothing listed", {}, defaults, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offered_identity_files(c.listed, c.defaults, home.path()), c.offered) << c.name;
  }
  // No key of ssh's defaults at all: nothing to name.
  TempDir empty;
  EXPECT_EQ(offered_identity_files(defaults, defaults, empty.path()), std::vector<std::string>{});
}

TEST(SshConfigDiscovery, IdentityFilesAsSshReadsThem) {
  IdentityPathContext context;
  context.ssh_home = "/home/ana";
  context.local_user = "ana";
  context.uid = "1000";
  context.local_host = "desk.lan";
  context.alias = "web";
  context.effective.hostname = "web.example";
  context.effective.user = "deploy";
  context.effective.port = 2200;
  // `none` drops out of the list, `%%` becomes a single percent sign, and a lone `%` at the end
  // stays. `%C` and the leading `~/` are passed through unexpanded.
  const std::vector<std::string> listed = {"none",         "%d/.ssh/%r@%h:%p", "/keys/%u-%i-%l-%L-%n-%k",
                                           "~/.ssh/id_%C", "/keys/100%%",      "/keys/end%"};
  EXPECT_EQ(identity_files_as_ssh_reads_them(listed, context),
            (std::vector<std::string>{"/home/ana/.ssh/deploy@web.example:2200", "/keys/ana-1000-desk-desk.lan-web-web",
                                      "~/.ssh/id_%C", "/keys/100%", "/keys/end%"}));
  // Without a user or port of its own the target is this computer's user on 22.
  context.effective = {};
  // The effective hostname is empty as well, so `%h` falls back to the alias `web`.
  EXPECT_EQ(identity_files_as_ssh_reads_them({"/k/%r@%h:%p"}, context), std::vector<std::string>{"/k/ana@web:22"});
}

TEST(SshConfigDiscovery, ProfileJsonKeepsItsKeyOrder) {
  SshProfile profile;
  profile.alias = "web";
  profile.config_file = "/h/.ssh/config";
  profile.effective_port = 22;
  profile.identities_only = false;
  profile.resolve_error = "failed";
  profile.discovered_at = "2024-01-01T00:00:00.000Z";
  JsonWriter w;
  write_ssh_profile(w, profile);
  // The whole text is compared, so a renamed or moved key fails the test. Unset optionals are
  // written as null instead of being left out, and an empty key list as `[]`.
  EXPECT_EQ(w.take(),
            R"({"alias":"web","configFile":"/h/.ssh/config","effectiveHost":null,"effectiveUser":null,)"
            R"("effectivePort":22,"identityFiles":[],"identitiesOnly":false,"proxyJump":null,"hasProxyCommand":false,)"
            R"("identityAgent":null,"resolveError":"failed","discoveredAt":"2024-01-01T00:00:00.000Z"})");
}

TEST(SshConfigDiscovery, ScanWithoutAConfigurationClearsTheStoredAliases) {
  ProgramHome home;
  fs::create_directories(home.data_dir());
  {
    // This handle lives only in the inner block, so it is released before the program process
    // opens the same file.
    auto db = must(Database::open(home.database_file()));
    SshProfile old;
    old.alias = "left-over";
    old.discovered_at = "2024-01-01T00:00:00.000Z";
    must(db->step([&](Connection& c) { return replace_ssh_profiles(c, {old}); }));
  }
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  // ssh's home is this one too, not the account's real one.
  const PasswdHome ssh_home(home.path());
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}}, ssh_home.launcher());
  const auto listed = ipc.call(1, "list_ssh_profiles");
  ASSERT_TRUE(listed);
  // Shows that the process sees the seeded row, so the empty lists below mean a real removal.
  EXPECT_EQ((*listed)["value"].size(), 1u);
  const auto scanned = ipc.call(2, "scan_ssh_profiles");
  ASSERT_TRUE(scanned);
  EXPECT_EQ((*scanned)["value"], Json::array()) << scanned->dump();
  // The second listing shows that the stored rows are gone, not just missing from the scan's own
  // answer.
  EXPECT_EQ((*ipc.call(3, "list_ssh_profiles"))["value"], Json::array());
  EXPECT_EQ(ipc.finish(), 0);
  // Scanning a home without a `.ssh` folder must not create one.
  EXPECT_FALSE(fs::exists(home.path() / ".ssh"));
}

TEST(SshConfigDiscovery, ScanReadsTheConfigurationThatSshReadsWhenHomeDiffers) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  ProgramHome home;
  TempDir account;
  // ssh takes its home from the account entry and not from HOME, so this alias must stay out of
  // the result.
  put(home.path() / ".ssh/config", "Host only-in-home\n  HostName 203.0.113.1\n");
  put(account.path() / ".ssh/config",
      "Host web-b\n  HostName 203.0.113.9\n  User dizoz\nHost keyed\n  HostName 203.0.113.10\n"
      "  IdentityFile ~/.ssh/id_keyed\n");
  put(account.path() / ".ssh/id_ed25519", "key");
  const PasswdHome ssh_home(account.path());
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}}, ssh_home.launcher());
  const auto scanned = ipc.call(1, "scan_ssh_profiles");
  ASSERT_TRUE(scanned);
  const Json& profiles = (*scanned)["value"];
  ASSERT_EQ(profiles.size(), 2u) << scanned->dump();
  // Ordered by alias; each names the file it came from.
  EXPECT_EQ(profiles[0]["alias"], "keyed");
  // The configured key is reported although no such file was planted, while `web-b`, which lists
  // none, gets the one default key that exists in the account's `.ssh`.
  EXPECT_EQ(profiles[0]["identityFiles"], Json::array({"~/.ssh/id_keyed"}));
  EXPECT_EQ(profiles[1]["alias"], "web-b");
  EXPECT_EQ(profiles[1]["effectiveHost"], "203.0.113.9");
  EXPECT_EQ(profiles[1]["effectiveUser"], "dizoz");
  EXPECT_EQ(profiles[1]["identityFiles"], Json::array({"~/.ssh/id_ed25519"}));
  for (const auto& profile : profiles) {
    EXPECT_EQ(profile["configFile"], (account.path() / ".ssh/config").string());
    EXPECT_EQ(profile["resolveError"], nullptr);
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(SshConfigDiscovery, DemoScanAnswersTheNineDemoAliasesWhateverTheFilesSay) {
  TempDir home;
  // Planted to show that the demo answer does not come from the configuration in HOME.
  put(home.path() / ".ssh/config", "Host real-alias\n");
  IpcProcess ipc({{"HOME", home.path().string()}, {"NO_COLOR", "1"}, {"CVN_DEMO", "1"}});
  const auto scanned = ipc.call(1, "scan_ssh_profiles");
  ASSERT_TRUE(scanned);
  const Json& profiles = (*scanned)["value"];
  ASSERT_EQ(profiles.size(), 9u) << scanned->dump();
  std::map<std::string, Json> by_alias;
  for (const auto& profile : profiles) by_alias[profile["alias"]] = profile;
  // This check comes before the lookups because operator[] adds an empty entry for a missing name,
  // which the loop below would then visit.
  EXPECT_FALSE(by_alias.contains("real-alias"));
  EXPECT_EQ(by_alias["globex-internal"]["proxyJump"], "globex-bastion");
  EXPECT_EQ(by_alias["globex-internal"]["effectiveHost"], "10.20.0.5");
  EXPECT_EQ(by_alias["globex-staging-root"]["effectiveUser"], "root");
  for (const auto& [alias, profile] : by_alias) {
    EXPECT_EQ(profile["effectivePort"], 22) << alias;
    EXPECT_EQ(profile["identityFiles"], Json::array({"~/.ssh/id_ed25519"})) << alias;
    EXPECT_EQ(profile["identitiesOnly"], true) << alias;
    EXPECT_EQ(profile["resolveError"], nullptr) << alias;
    EXPECT_EQ(profile["configFile"], "~/.ssh/config (demo)") << alias;
  }
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace corvane
