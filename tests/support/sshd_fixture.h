#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "util/child_process.h"

namespace corvane::testing {

struct SshdOptions {
  // Loopback addresses to listen on, all on the same port ("::1" for IPv6).
  std::vector<std::string> listen_addresses{"127.0.0.1"};
  // sshd_config lines appended after the fixture's own (ForceCommand, Match blocks, ...).
  std::vector<std::string> extra_config;
  // authorized_keys options for the client key, e.g. command="echo hi",no-pty.
  std::string client_key_options;
};

// A real OpenSSH server on loopback with its own host key and one authorized client key (both
// ed25519, made for this fixture), without PAM. Stopped by its pid when the fixture goes.
// Throws std::runtime_error, with the server's log, when it cannot be started.
class SshdFixture {
 public:
  explicit SshdFixture(SshdOptions options = {});
  ~SshdFixture();
  SshdFixture(const SshdFixture&) = delete;
  SshdFixture& operator=(const SshdFixture&) = delete;

  std::uint16_t port() const { return port_; }
  // The first listen address.
  const std::string& host() const { return options_.listen_addresses.front(); }
  const std::vector<std::string>& listen_addresses() const { return options_.listen_addresses; }
  // The login user: the user running the tests.
  const std::string& user() const { return user_; }
  const std::filesystem::path& directory() const { return dir_.path(); }

  const std::filesystem::path& client_key() const { return client_key_; }
  std::string client_public_key() const;  // "ssh-ed25519 AAAA... comment"
  const std::filesystem::path& host_key() const { return host_key_; }
  std::string host_public_key() const;  // "ssh-ed25519 AAAA..." without comment

  // The known-hosts line of this server at `address` (default: host()), "[addr]:port type key".
  std::string known_hosts_line(std::string_view address = {}) const;
  // Writes the line of every listen address; the file is created or replaced.
  void write_known_hosts(const std::filesystem::path& file) const;
  // A known-hosts file of this fixture, written on first use.
  std::filesystem::path known_hosts_file() const;

  // Appends one authorized_keys line ("options key" or "key").
  void authorize_key(std::string_view public_key, std::string_view options = {}) const;

  // ssh arguments for a batch login with the client key and strict host-key checking against
  // `known_hosts`, ignoring every user and system configuration; remote words after "--" host.
  std::vector<std::string> ssh_args(const std::filesystem::path& known_hosts,
                                    const std::vector<std::string>& remote_words) const;

  pid_t pid() const;
  std::string log() const;
  void stop();
  // The same server on the same port with a host key made anew.
  void restart_with_new_host_key();

 private:
  // On `port`, or on a free one.
  void start(std::optional<std::uint16_t> port = std::nullopt);
  std::string sshd_config() const;

  SshdOptions options_;
  TempDir dir_;
  std::string user_;
  std::filesystem::path client_key_;
  std::filesystem::path host_key_;
  std::filesystem::path log_file_;
  std::uint16_t port_ = 0;
  std::optional<ChildProcess> sshd_;
};

// A new ed25519 key pair without passphrase: `path` and `path`.pub.
void generate_ed25519_key(const std::filesystem::path& path, std::string_view comment = "corvane-test");

// An executable script that runs /usr/bin/ssh with "-F config" before its own arguments, for code
// that must see a client configuration of its own (ssh reads the real home from the password
// database, not HOME).
std::filesystem::path write_ssh_wrapper(const std::filesystem::path& script, const std::filesystem::path& config);

// "[addr]:port" as known-hosts files and ssh -G name a host on another port ("addr" on 22).
std::string known_hosts_host(std::string_view address, std::uint16_t port);

// A TCP port that is free on every given loopback address at the time of the call.
std::uint16_t find_free_port(const std::vector<std::string>& addresses);

}  // namespace corvane::testing
