// SSH settings, connection tests and host-key trust through the headless driver, against real
// OpenSSH servers on loopback and a real database file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "persistence/db.h"
#include "ssh/system_command_runner.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/ipc_process.h"
#include "support/passwd_home.h"
#include "support/shell_commands.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace corvane {
namespace {

using namespace testing;

// One company's servers in the program's database, and the driver started on it.
class SshDesk {
 public:
  SshDesk() : data_dir_(data_dir_for_home(home_.path())) {
    std::filesystem::create_directories(data_dir_);
    db_ = Database::open(data_dir_ / "corvane.sqlite").value();
    seed([](Connection& c) {
      seed_account(c, "acct-1", "Acme");
      seed_settings_json(c, R"({"sshConnectTimeoutSecs":10})");
    });
  }

  void add_server(const std::string& id) {
    seed([&](Connection& c) { seed_server(c, id, "acct-1", "srv-" + id, ++servers_, "active", "127.0.0.1"); });
  }
  template <typename F>
  void seed(F&& work) {
    must(db_->step([&](Connection& c) -> Result<void> {
      work(c);
      return {};
    }));
  }

  IpcProcess start() { return IpcProcess({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}}); }
  // With this home in the password database too, where ssh reads ~/.ssh/config from.
  IpcProcess start_with_ssh_config(std::optional<std::string> hosts = std::nullopt) {
    passwd_.emplace(home_.path(), std::move(hosts));
    return IpcProcess({{"HOME", home_.path().string()}, {"NO_COLOR", "1"}}, passwd_->launcher());
  }

  // One column of a server's settings row, NULL as none.
  std::optional<std::string> column(const std::string& server_id, const std::string& name) {
    return db_
        ->step([&](Connection& c) {
          return c.query_optional(
              "SELECT CAST(" + name + " AS TEXT) FROM server_ssh_config WHERE server_id = ?1",
              [](Row& row) { return row.opt_text(0); }, server_id);
        })
        .value()
        .value_or(std::nullopt);
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path known_hosts() const { return data_dir_ / "known_hosts"; }

 private:
  TempDir home_;
  std::optional<PasswdHome> passwd_;
  std::filesystem::path data_dir_;
  std::shared_ptr<Database> db_;
  std::int64_t servers_ = 0;
};

Json manual_request(const std::string& server_id, const SshdFixture& sshd,
                    std::optional<std::uint16_t> port = std::nullopt) {
  return {{"serverId", server_id},   {"mode", "manual"},
          {"host", sshd.host()},     {"port", port.value_or(sshd.port())},
          {"username", sshd.user()}, {"identityFile", sshd.client_key().string()}};
}

// The reply's value; fails the test when the call did not succeed.
Json value_of(const std::optional<Json>& reply) {
  if (!reply) {
    ADD_FAILURE() << "no reply";
    return {};
  }
  if ((*reply)["ok"] != true) ADD_FAILURE() << "call failed: " << reply->dump();
  return (*reply)["value"];
}

// The error object of a failed reply.
Json error_of(const std::optional<Json>& reply) {
  if (!reply) {
    ADD_FAILURE() << "no reply";
    return {};
  }
  if ((*reply)["ok"] != false) ADD_FAILURE() << "call did not fail: " << reply->dump();
  return (*reply)["error"];
}

Json app_error(const std::string& kind, const std::string& message) { return {{"kind", kind}, {"message", message}}; }

// What `ssh-keygen -lf` shows as the fingerprint of the fixture's host key.
std::string host_key_fingerprint(const SshdFixture& sshd) {
  const CommandOutput listed = SystemCommandRunner().run(
      {"/usr/bin/ssh-keygen", {"-lf", sshd.host_key().string() + ".pub"}, std::nullopt, kHangLimit}, {});
  const auto start = listed.stdout.find("SHA256:");
  return listed.stdout.substr(start, listed.stdout.find(' ', start) - start);
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

const std::string kAlreadyKnown =
    "This host already has an entry in known_hosts. If the key changed, verify it and fix known_hosts manually; the "
    "app never replaces existing keys.";

TEST(SshCommandsIpc, FromSettingsToATrustedConnection) {
  SshdFixture sshd;
  SshDesk desk;
  desk.add_server("s1");
  // The program's file comes to life under the loosest umask and must still be private.
  const mode_t old_umask = ::umask(0);
  IpcProcess ipc = desk.start();
  ::umask(old_umask);

  const Json saved = value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("s1", sshd)}}));
  EXPECT_EQ(saved["connectivityState"], "configured_untested");
  EXPECT_EQ(saved["hostKeyState"], "unknown");
  EXPECT_EQ(saved["host"], "127.0.0.1");

  const Json unknown = value_of(ipc.call(2, "test_ssh_connection", {{"serverId", "s1"}}));
  EXPECT_EQ(unknown["state"], "host_key_unknown") << unknown.dump();
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["latencyMs"], nullptr);
  EXPECT_TRUE(unknown["hint"].is_string());
  EXPECT_EQ(unknown["effective"]["hostname"], "127.0.0.1");
  EXPECT_EQ(desk.column("s1", "host_key_state"), "untrusted");
  EXPECT_EQ(desk.column("s1", "connectivity_state"), "host_key_unknown");
  EXPECT_EQ(desk.column("s1", "last_test_error"), unknown["message"].get<std::string>());

  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.port());
  const std::string fingerprint = host_key_fingerprint(sshd);
  const Json scan = value_of(ipc.call(3, "scan_host_key", {{"serverId", "s1"}}));
  EXPECT_EQ(scan["knownHostsName"], name);
  EXPECT_EQ(scan["hostname"], "127.0.0.1");
  EXPECT_EQ(scan["port"], sshd.port());
  EXPECT_EQ(scan["alreadyKnownIn"], Json::array());
  ASSERT_EQ(scan["keys"].size(), 1u) << scan.dump();
  EXPECT_EQ(scan["keys"][0], (Json{{"keyType", "ssh-ed25519"}, {"fingerprint", fingerprint}}));
  EXPECT_FALSE(std::filesystem::exists(desk.known_hosts()));

  EXPECT_EQ(value_of(ipc.call(4, "trust_host_key", {{"serverId", "s1"}, {"fingerprints", {fingerprint}}})), nullptr);
  const std::string line = sshd.known_hosts_line() + "\n";
  EXPECT_EQ(read_file(desk.known_hosts()), line);
  EXPECT_EQ(mode_of(desk.known_hosts()), 0600);
  EXPECT_EQ(desk.column("s1", "host_key_state"), "trusted");
  EXPECT_EQ(desk.column("s1", "host_key_fingerprint"), fingerprint);

  const Json connected = value_of(ipc.call(5, "test_ssh_connection", {{"serverId", "s1"}}));
  EXPECT_EQ(connected["state"], "connected") << connected.dump();
  EXPECT_EQ(connected["ok"], true);
  EXPECT_EQ(connected["message"], "Connected and authenticated successfully.");
  ASSERT_TRUE(connected["latencyMs"].is_number_integer());
  EXPECT_GE(connected["latencyMs"].get<std::int64_t>(), 0);
  EXPECT_EQ(connected["hint"], nullptr);
  EXPECT_EQ(connected["detail"], nullptr);
  EXPECT_EQ(desk.column("s1", "connectivity_state"), "connected");
  EXPECT_EQ(desk.column("s1", "host_key_state"), "trusted");
  EXPECT_EQ(desk.column("s1", "last_test_latency_ms"), std::to_string(connected["latencyMs"].get<std::int64_t>()));
  EXPECT_EQ(desk.column("s1", "last_test_error"), std::nullopt);

  const Json again = value_of(ipc.call(6, "save_server_ssh_config", {{"request", manual_request("s1", sshd)}}));
  EXPECT_EQ(again["connectivityState"], "configured_untested");
  EXPECT_EQ(again["hostKeyState"], "unknown");
  EXPECT_EQ(again["hostKeyFingerprint"], nullptr);
  EXPECT_EQ(again["lastTestLatencyMs"], nullptr);
  EXPECT_EQ(read_file(desk.known_hosts()), line);

  const Json refused = error_of(ipc.call(7, "trust_host_key", {{"serverId", "s1"}, {"fingerprints", {fingerprint}}}));
  EXPECT_EQ(refused, app_error("conflict", kAlreadyKnown));
  const Json rescan = value_of(ipc.call(8, "scan_host_key", {{"serverId", "s1"}}));
  EXPECT_EQ(rescan["alreadyKnownIn"], Json::array({desk.known_hosts().string()}));
  EXPECT_EQ(read_file(desk.known_hosts()), line);

  EXPECT_EQ(value_of(ipc.call(9, "clear_server_ssh_config", {{"serverId", "s1"}})), nullptr);
  EXPECT_EQ(desk.column("s1", "mode"), std::nullopt);
  EXPECT_EQ(ipc.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(desk.home() / ".ssh"));
}

TEST(SshCommandsIpc, FailedConnectionTestsAreAnsweredAndRecorded) {
  SshdFixture sshd;
  SshdOptions hanging;
  hanging.client_key_options = std::string("command=\"") + kUntilSessionEnds + "\"";
  SshdFixture hangs(hanging);
  const std::uint16_t closed_port = find_free_port({"127.0.0.1"});
  TempDir keys;
  generate_ed25519_key(keys / "stranger");

  SshDesk desk;
  for (const char* id : {"closed", "stranger", "hangs", "bad-alias", "bare"}) desk.add_server(id);
  // The shortest connect timeout: the hanging login ends 5 seconds after it.
  desk.seed([](Connection& c) { seed_settings_json(c, R"({"sshConnectTimeoutSecs":3})"); });
  desk.seed([](Connection& c) {
    must(
        c.execute("INSERT INTO server_ssh_config (server_id, mode, profile_alias, created_at, updated_at) "
                  "VALUES ('bad-alias', 'alias', 'bad alias', 'x', 'x')"));
  });
  std::ofstream(desk.known_hosts()) << sshd.known_hosts_line() << "\n" << hangs.known_hosts_line() << "\n";
  IpcProcess ipc = desk.start();

  Json stranger = manual_request("stranger", sshd);
  stranger["identityFile"] = (keys / "stranger").string();
  value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("closed", sshd, closed_port)}}));
  value_of(ipc.call(2, "save_server_ssh_config", {{"request", stranger}}));
  value_of(ipc.call(3, "save_server_ssh_config", {{"request", manual_request("hangs", hangs)}}));

  struct Case {
    std::string server;
    std::string state;
    bool effective;
  };
  const Case cases[] = {
      {"closed", "unreachable", true},
      {"stranger", "authentication_failed", true},
      {"hangs", "timed_out", true},
      {"bad-alias", "unsupported_configuration", false},
  };
  int id = 10;
  for (const auto& c : cases) {
    const Json result = value_of(ipc.call(++id, "test_ssh_connection", {{"serverId", c.server}}));
    EXPECT_EQ(result["state"], c.state) << c.server << ": " << result.dump();
    EXPECT_EQ(result["ok"], false) << c.server;
    EXPECT_EQ(result["latencyMs"], nullptr) << c.server;
    EXPECT_EQ(result["effective"].is_object(), c.effective) << c.server;
    EXPECT_EQ(result["hint"].is_string(), c.effective) << c.server;
    EXPECT_EQ(desk.column(c.server, "connectivity_state"), c.state) << c.server;
    EXPECT_EQ(desk.column(c.server, "last_test_error"), result["message"].get<std::string>()) << c.server;
    EXPECT_EQ(desk.column(c.server, "last_test_latency_ms"), std::nullopt) << c.server;
    // Only a connection or a host-key verdict moves the trust.
    EXPECT_EQ(desk.column(c.server, "host_key_state"), "unknown") << c.server;
  }
  // The interface puts "ssh: " before the detail; ssh's own is not kept.
  EXPECT_EQ(value_of(ipc.call(++id, "test_ssh_connection", {{"serverId", "closed"}}))["detail"],
            "connect to host 127.0.0.1 port " + std::to_string(closed_port) + ": Connection refused");
  const Json bad_alias = value_of(ipc.call(++id, "test_ssh_connection", {{"serverId", "bad-alias"}}));
  EXPECT_EQ(bad_alias["message"],
            "'bad alias' is not a usable SSH Host alias. Aliases may contain letters, digits, '.', '_', '-', '+', "
            "'@' and ':' and must not start with '-' or contain wildcards.");
  EXPECT_EQ(bad_alias["detail"], nullptr);

  const Json not_configured = app_error("validation", "SSH is not configured for this server yet.");
  EXPECT_EQ(error_of(ipc.call(++id, "test_ssh_connection", {{"serverId", "bare"}})), not_configured);
  EXPECT_EQ(error_of(ipc.call(++id, "scan_host_key", {{"serverId", "bare"}})), not_configured);
  EXPECT_EQ(error_of(ipc.call(++id, "trust_host_key", {{"serverId", "nope"}, {"fingerprints", {"SHA256:x"}}})),
            not_configured);
  EXPECT_EQ(desk.column("bare", "mode"), std::nullopt);
  EXPECT_EQ(ipc.finish(), 0);
}

// A login that worked is no login failure, whatever the banner before it says.
TEST(SshCommandsIpc, ABannerThatSaysPermissionDeniedBeforeALoginThatWorked) {
  TempDir banner_dir;
  write_file(banner_dir / "banner", "Authorised use only. Permission denied to everybody else.\n");
  SshdOptions options;
  options.extra_config = {"Banner " + (banner_dir / "banner").string()};
  options.client_key_options = "command=\"exit 1\"";
  SshdFixture sshd(options);
  TempDir keys;
  generate_ed25519_key(keys / "stranger");
  SshDesk desk;
  desk.add_server("logs-in");
  desk.add_server("refused");
  write_file(desk.known_hosts(), sshd.known_hosts_line() + "\n");
  IpcProcess ipc = desk.start();
  Json stranger = manual_request("refused", sshd);
  stranger["identityFile"] = (keys / "stranger").string();
  value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("logs-in", sshd)}}));
  value_of(ipc.call(2, "save_server_ssh_config", {{"request", stranger}}));

  const Json logged_in = value_of(ipc.call(3, "test_ssh_connection", {{"serverId", "logs-in"}}));
  EXPECT_EQ(logged_in["state"], "error") << logged_in.dump();
  EXPECT_EQ(logged_in["message"], "The remote command failed.");
  // The banner is the server's word, kept in the detail.
  EXPECT_EQ(logged_in["detail"], "Authorised use only. Permission denied to everybody else.");
  EXPECT_EQ(value_of(ipc.call(4, "test_ssh_connection", {{"serverId", "refused"}}))["state"], "authentication_failed");
  EXPECT_EQ(ipc.finish(), 0);
}

// A server reached through an alias of the user's own configuration, whose host key ssh files
// under a HostKeyAlias while it listens on a port other than 22.
TEST(SshCommandsIpc, HostKeyAliasOffPort22FromScanToAChangedKey) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  SshdFixture sshd;
  SshdFixture revoked;
  TempDir keys;
  generate_ed25519_key(keys / "ca");
  SshDesk desk;
  desk.add_server("web");
  desk.add_server("old");
  const auto alias = [](const std::string& name, const SshdFixture& server, const std::string& key_alias) {
    return "Host " + name + "\n  HostName " + server.host() + "\n  Port " + std::to_string(server.port()) +
           "\n  User " + server.user() + "\n  IdentityFile " + server.client_key().string() +
           "\n  IdentitiesOnly yes\n  HostKeyAlias " + key_alias + "\n";
  };
  std::filesystem::create_directories(desk.home() / ".ssh");
  write_file(desk.home() / ".ssh/config", alias("web", sshd, "web.example") + alias("old", revoked, "old.example"));
  // A CA line vouches for certificates of every host, never for a plain key.
  const std::string ca = read_file(keys / "ca.pub");
  write_file(desk.home() / ".ssh/known_hosts", "@cert-authority * " + ca.substr(0, ca.rfind(' ')) + "\n" +
                                                   "@revoked old.example " + revoked.host_public_key() + "\n");
  IpcProcess ipc = desk.start_with_ssh_config();
  for (const char* id : {"web", "old"}) {
    value_of(ipc.call(1, "save_server_ssh_config",
                      {{"request", {{"serverId", id}, {"mode", "alias"}, {"profileAlias", id}}}}));
  }

  EXPECT_EQ(value_of(ipc.call(2, "test_ssh_connection", {{"serverId", "web"}}))["state"], "host_key_unknown");
  const Json scan = value_of(ipc.call(3, "scan_host_key", {{"serverId", "web"}}));
  EXPECT_EQ(scan["knownHostsName"], "web.example");
  EXPECT_EQ(scan["port"], sshd.port());
  EXPECT_EQ(scan["alreadyKnownIn"], Json::array()) << scan.dump();
  const std::string fingerprint = host_key_fingerprint(sshd);
  EXPECT_EQ(value_of(ipc.call(4, "trust_host_key", {{"serverId", "web"}, {"fingerprints", {fingerprint}}})), nullptr);
  EXPECT_EQ(read_file(desk.known_hosts()), "web.example " + sshd.host_public_key() + "\n");

  const Json connected = value_of(ipc.call(5, "test_ssh_connection", {{"serverId", "web"}}));
  EXPECT_EQ(connected["state"], "connected") << connected.dump();
  EXPECT_EQ(desk.column("web", "host_key_state"), "trusted");
  EXPECT_EQ(error_of(ipc.call(6, "trust_host_key", {{"serverId", "web"}, {"fingerprints", {fingerprint}}})),
            app_error("conflict", kAlreadyKnown));
  EXPECT_EQ(value_of(ipc.call(7, "scan_host_key", {{"serverId", "web"}}))["alreadyKnownIn"],
            Json::array({desk.known_hosts().string()}));

  // The old key sits in the program's file: the hint's command edits that file, under ssh's name.
  sshd.restart_with_new_host_key();
  const Json changed = value_of(ipc.call(8, "test_ssh_connection", {{"serverId", "web"}}));
  EXPECT_EQ(changed["state"], "host_key_mismatch") << changed.dump();
  EXPECT_NE(
      changed["hint"].get<std::string>().find("`ssh-keygen -R web.example -f " + desk.known_hosts().string() + "`"),
      std::string::npos)
      << changed["hint"];
  EXPECT_EQ(desk.column("web", "host_key_state"), "mismatch");

  const Json refused = value_of(ipc.call(9, "test_ssh_connection", {{"serverId", "old"}}));
  EXPECT_EQ(refused["state"], "host_key_mismatch") << refused.dump();
  EXPECT_EQ(refused["message"], "The server's host key has been revoked in known_hosts.");
  EXPECT_EQ(desk.column("old", "host_key_state"), "mismatch");
  EXPECT_EQ(ipc.finish(), 0);
}

// A @revoked line counts only against the key it names: each case beside what the real ssh of
// the connection test says before and after a trust.
TEST(SshCommandsIpc, RevokedLinesCountOnlyAgainstTheirOwnKey) {
  if (!can_use_mount_namespaces()) GTEST_SKIP() << "needs root and unshare -m";
  SshdFixture sshd;
  TempDir keys;
  generate_ed25519_key(keys / "retired");
  const std::string retired = read_file(keys / "retired.pub").substr(0, read_file(keys / "retired.pub").rfind(' '));
  const std::string presented = sshd.host_public_key();
  const std::string name = known_hosts_host(sshd.host(), sshd.port());
  const std::string revoked_message = "The server's host key has been revoked in known_hosts.";
  struct Case {
    std::string user_known_hosts;
    std::string state_before;  // ssh's verdict before any trust
    bool refused_as_revoked;   // scan and trust refuse the presented key
    bool already_known;        // the user's file already names the key
    std::string state_after;   // after the trust, or the refusal
  };
  const Case cases[] = {
      {"@revoked * " + retired + "\n", "host_key_unknown", false, false, "connected"},
      {"@revoked " + name + " " + retired + " old key\n", "host_key_unknown", false, false, "connected"},
      {"@revoked " + name + " " + retired + "\n" + name + " " + presented + "\n", "connected", false, true,
       "connected"},
      {"@revoked * " + presented + "\n", "host_key_mismatch", true, false, "host_key_mismatch"},
      {"@revoked " + name + " " + presented + "\n", "host_key_mismatch", true, false, "host_key_mismatch"},
  };
  const std::string fingerprint = host_key_fingerprint(sshd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_known_hosts);
    SshDesk desk;
    desk.add_server("s1");
    std::filesystem::create_directories(desk.home() / ".ssh");
    const auto user_file = desk.home() / ".ssh/known_hosts";
    write_file(user_file, c.user_known_hosts);
    IpcProcess ipc = desk.start_with_ssh_config();
    value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("s1", sshd)}}));

    const Json before = value_of(ipc.call(2, "test_ssh_connection", {{"serverId", "s1"}}));
    EXPECT_EQ(before["state"], c.state_before) << before.dump();
    if (c.refused_as_revoked) {
      EXPECT_EQ(before["message"], revoked_message);
    }

    const auto scan = ipc.call(3, "scan_host_key", {{"serverId", "s1"}});
    const auto trust = ipc.call(4, "trust_host_key", {{"serverId", "s1"}, {"fingerprints", {fingerprint}}});
    if (c.refused_as_revoked) {
      const Json refusal =
          app_error("conflict", "This server presents a host key that is marked @revoked in " + user_file.string() +
                                    ". The app never trusts a revoked key: verify the server's "
                                    "current key out-of-band (e.g. the Dizoz/provider console).");
      EXPECT_EQ(error_of(scan), refusal);
      EXPECT_EQ(error_of(trust), refusal);
    } else if (c.already_known) {
      EXPECT_EQ(value_of(scan)["alreadyKnownIn"], Json::array({user_file.string()}));
      EXPECT_EQ(error_of(trust), app_error("conflict", kAlreadyKnown));
    } else {
      EXPECT_EQ(value_of(scan)["alreadyKnownIn"], Json::array());
      EXPECT_EQ(value_of(trust), nullptr);
      EXPECT_EQ(read_file(desk.known_hosts()), sshd.known_hosts_line() + "\n");
    }
    if (c.refused_as_revoked || c.already_known) {
      EXPECT_FALSE(std::filesystem::exists(desk.known_hosts()));
    }

    const Json after = value_of(ipc.call(5, "test_ssh_connection", {{"serverId", "s1"}}));
    EXPECT_EQ(after["state"], c.state_after) << after.dump();
    EXPECT_EQ(read_file(user_file), c.user_known_hosts);
    EXPECT_EQ(ipc.finish(), 0);
  }
}

// Every file under `dir` with its bytes, the program's own data folder left out.
std::map<std::string, std::string> user_files(const std::filesystem::path& dir, const std::filesystem::path& data_dir) {
  std::map<std::string, std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::end(it); ++it) {
    if (it->path() == data_dir) {
      it.disable_recursion_pending();
      continue;
    }
    files[it->path().lexically_relative(dir).string()] = it->is_regular_file() ? read_file(it->path()) : "(folder)";
  }
  return files;
}

// Whether this process sits in the network namespace of the test session, known by the link
// that only the session makes there: an address may be added to loopback without touching the
// machine's.
bool in_test_session_network() { return read_file("/proc/self/net/dev").find("cvn-down0:") != std::string::npos; }

// ssh checks the address of a host only when it was reached by a name and the address is not a
// loopback one, so the server gets a second address on lo and a name in a hosts file.
TEST(SshCommandsIpc, NothingTheProgramRunsWritesTheUsersFiles) {
  if (!can_use_mount_namespaces() || !in_test_session_network()) {
    GTEST_SKIP() << "needs root, unshare -m and the test session's own network namespace";
  }
  const std::string address = "10.77.0.1";
  ASSERT_EQ(run_command("ip addr replace " + address + "/32 dev lo 2>&1; echo $?"), "0\n");
  SshdOptions on_address;
  on_address.listen_addresses = {address};
  SshdFixture sshd(on_address);
  const std::string host = "web.internal";

  SshDesk desk;
  desk.add_server("s1");
  std::filesystem::create_directories(desk.home() / ".ssh");
  // What hardened configurations say; the user's known_hosts does not exist yet.
  write_file(desk.home() / ".ssh/config",
             "Host *\n  CheckHostIP yes\n  HashKnownHosts yes\n  UpdateHostKeys yes\n  AddKeysToAgent yes\n"
             "  ControlMaster auto\n  ControlPath ~/.ssh/cm-%C\n  ControlPersist 60\n");
  const auto before = user_files(desk.home(), desk.known_hosts().parent_path());
  IpcProcess ipc = desk.start_with_ssh_config("127.0.0.1 localhost\n" + address + " " + host + "\n");
  const auto untouched = [&](const std::string& after) {
    EXPECT_EQ(user_files(desk.home(), desk.known_hosts().parent_path()), before) << "after " << after;
  };

  Json request = manual_request("s1", sshd);
  request["host"] = host;
  value_of(ipc.call(1, "save_server_ssh_config", {{"request", request}}));
  EXPECT_EQ(value_of(ipc.call(2, "test_ssh_connection", {{"serverId", "s1"}}))["state"], "host_key_unknown");
  untouched("a test of an unknown host");
  const Json scan = value_of(ipc.call(3, "scan_host_key", {{"serverId", "s1"}}));
  untouched("the scan");
  ASSERT_EQ(scan["keys"].size(), 1U) << scan.dump();
  value_of(ipc.call(4, "trust_host_key", {{"serverId", "s1"}, {"fingerprints", {scan["keys"][0]["fingerprint"]}}}));
  untouched("the trust");
  EXPECT_EQ(read_file(desk.known_hosts()), known_hosts_host(host, sshd.port()) + " " + sshd.host_public_key() + "\n");

  const Json connected = value_of(ipc.call(5, "test_ssh_connection", {{"serverId", "s1"}}));
  EXPECT_EQ(connected["state"], "connected") << connected.dump();
  untouched("a test that connected");

  const Json run = value_of(ipc.call(6, "check_server_health", {{"serverId", "s1"}}));
  const auto run_ended = [&] {
    return std::ranges::any_of(ipc.events(), [&](const Json& event) {
      return event["event"] == "health-run-progress" && event["payload"]["runId"] == run["id"] &&
             event["payload"]["status"] != "running";
    });
  };
  while (!run_ended()) ASSERT_TRUE(ipc.next_line(kHangLimit)) << ipc.stderr_text();
  EXPECT_EQ(desk.column("s1", "connectivity_state"), "connected");
  untouched("a health check");

  const Json view = value_of(ipc.call(7, "start_live_session", {{"serverId", "s1"}}));
  const auto live_sampled = [&] {
    return std::ranges::any_of(ipc.events(), [&](const Json& event) {
      return event["event"] == "live-event" && event["payload"]["sessionId"] == view["sessionId"] &&
             (event["payload"]["kind"] == "sample" ||
              (event["payload"]["kind"] == "status" && event["payload"]["state"] != "connected"));
    });
  };
  while (!live_sampled()) ASSERT_TRUE(ipc.next_line(kHangLimit)) << ipc.stderr_text();
  value_of(ipc.call(8, "stop_live_session", {{"sessionId", view["sessionId"]}}));
  EXPECT_EQ(ipc.finish(), 0);
  untouched("a live view");
}

TEST(SshCommandsIpc, ScanAndTrustRefusals) {
  SshdFixture sshd;
  const std::uint16_t closed_port = find_free_port({"127.0.0.1"});
  SshDesk desk;
  for (const char* id : {"closed", "jump", "rotates"}) desk.add_server(id);
  IpcProcess ipc = desk.start();

  Json jump = manual_request("jump", sshd);
  jump["jumpHost"] = "bastion.example";
  value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("closed", sshd, closed_port)}}));
  value_of(ipc.call(2, "save_server_ssh_config", {{"request", jump}}));
  value_of(ipc.call(3, "save_server_ssh_config", {{"request", manual_request("rotates", sshd)}}));

  EXPECT_EQ(error_of(ipc.call(4, "scan_host_key", {{"serverId", "closed"}})),
            app_error("ssh", "Could not fetch a host key from 127.0.0.1:" + std::to_string(closed_port) +
                                 ". The host may be unreachable from this network."));
  EXPECT_EQ(error_of(ipc.call(5, "scan_host_key", {{"serverId", "jump"}})),
            app_error("validation",
                      "This host is reached through a jump host/proxy, so its key cannot be fetched directly. Connect "
                      "once from Terminal (`ssh <alias>`), verify the fingerprint, and accept it there."));

  const std::string reviewed =
      value_of(ipc.call(6, "scan_host_key", {{"serverId", "rotates"}}))["keys"][0]["fingerprint"];
  sshd.restart_with_new_host_key();
  EXPECT_EQ(error_of(ipc.call(7, "trust_host_key", {{"serverId", "rotates"}, {"fingerprints", {reviewed}}})),
            app_error("conflict",
                      "The host key presented now differs from the one you reviewed. Nothing was trusted. Review it "
                      "again."));
  EXPECT_FALSE(std::filesystem::exists(desk.known_hosts()));
  EXPECT_EQ(desk.column("rotates", "host_key_state"), "unknown");

  // The selection is checked first: a server without settings still gets the selection's error.
  const std::string good = "SHA256:" + std::string(43, 'a');
  const Json selections[] = {Json::array(), Json::array({good, good, good, good, good, good}),
                             Json::array({"MD5:" + std::string(43, 'a')}),
                             Json::array({"SHA256:" + std::string(74, 'a')})};
  int id = 10;
  for (const auto& selection : selections) {
    EXPECT_EQ(error_of(ipc.call(++id, "trust_host_key", {{"serverId", "nope"}, {"fingerprints", selection}})),
              app_error("validation", "Invalid fingerprint selection."))
        << selection.dump();
  }
  EXPECT_EQ(ipc.finish(), 0);
}

TEST(SshCommandsIpc, TrustsAtOnceAppendOnce) {
  SshdFixture sshd;
  SshDesk desk;
  desk.add_server("s1");
  // An existing file is looked up before the append, which widens the window between the two.
  write_file(desk.known_hosts(), "");
  IpcProcess ipc = desk.start();
  value_of(ipc.call(1, "save_server_ssh_config", {{"request", manual_request("s1", sshd)}}));
  const std::string fingerprint = host_key_fingerprint(sshd);

  // Several at once, so that without serialising them more than one would pass the check.
  const Json trust = {{"serverId", "s1"}, {"fingerprints", {fingerprint}}};
  constexpr int kTrusts = 6;
  for (int id = 10; id < 10 + kTrusts; ++id) ipc.send(id, "trust_host_key", trust);
  int trusted = 0;
  for (int id = 10; id < 10 + kTrusts; ++id) {
    const auto reply = ipc.reply(id);
    ASSERT_TRUE(reply);
    if ((*reply)["ok"] == true) {
      ++trusted;
    } else {
      EXPECT_EQ((*reply)["error"], app_error("conflict", kAlreadyKnown));
    }
  }
  EXPECT_EQ(trusted, 1);
  EXPECT_EQ(read_file(desk.known_hosts()), sshd.known_hosts_line() + "\n");
  EXPECT_EQ(ipc.finish(), 0);
}

}  // namespace
}  // namespace corvane
