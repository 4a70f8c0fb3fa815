/*
 * Runs a real sshd for tests, with its keys, configuration and log in one directory. The
 * constructor makes both key pairs, authorizes the client key and starts the server; start() picks
 * a port, writes the configuration, spawns sshd and waits until the listen addresses answer. The
 * known_hosts lines and ssh arguments are derived from the current port_ and key files, so ones
 * made earlier can stop matching after a restart. The destructor stops the server.
 */
#include "support/sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ssh/system_command_runner.h"
#include "support/wait.h"
#include "util/unique_fd.h"

namespace corvane::testing {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A colon is enough to tell the families apart, as a dotted IPv4 address has none.
bool is_ipv6(std::string_view address) { return address.find(':') != std::string_view::npos; }

std::string listen_form(std::string_view address, std::uint16_t port) {
  return (is_ipv6(address) ? "[" + std::string(address) + "]" : std::string(address)) + ":" + std::to_string(port);
}

// A socket address for a numeric loopback address; throws on anything else.
struct SocketAddress {
  // Has room for either family; length says how many bytes bind and connect should read.
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

SocketAddress socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress result;
  if (is_ipv6(address)) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) throw std::runtime_error("bad address " + address);
    result.length = sizeof(sockaddr_in6);
    result.family = AF_INET6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    // inet_pton parses numeric forms only, so a name such as localhost throws here.
    if (inet_pton(AF_INET, address.c_str(), &in4->sin_addr) != 1) throw std::runtime_error("bad address " + address);
    result.length = sizeof(sockaddr_in);
  }
  return result;
}

// Asks the kernel which port a socket has, which is how a bind to port 0 learns its number; 0
// means the query failed.
std::uint16_t bound_port(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// The socket closes on return, so a true result leaves the port free again and does not reserve
// it.
bool can_bind(const std::string& address, std::uint16_t port) {
  const SocketAddress target = socket_address(address, port);
  const UniqueFd fd(::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target.storage), target.length) == 0;
}

// True once the server at address:port sends its identification banner.
bool answers_with_banner(const std::string& address, std::uint16_t port) {
  const SocketAddress target = socket_address(address, port);
  const UniqueFd fd(::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0) {
    return false;
  }
  // sshd sends its banner without waiting for the client, so nothing is sent first; the wait ends
  // after 2 seconds.
  pollfd waiting{fd.get(), POLLIN, 0};
  if (::poll(&waiting, 1, 2000) <= 0) return false;
  char banner[8] = {};
  // A failed recv gives -1 and an early close 0, so both fail the length test before the prefix is
  // compared.
  return ::recv(fd.get(), banner, sizeof(banner), 0) >= 4 && std::string_view(banner, 4) == "SSH-";
}

std::string current_user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (!entry) throw std::runtime_error("no password entry for the current user");
  return entry->pw_name;
}

// Drops the comment at the end of a public key line: "ssh-ed25519 KEY host" becomes "ssh-ed25519
// KEY".
std::string first_two_words(const std::string& line) {
  std::istringstream words(line);
  std::string type;
  std::string key;
  words >> type >> key;
  return type + " " + key;
}

std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

void generate_ed25519_key(const std::filesystem::path& path, std::string_view comment) {
  // ssh-keygen puts the private key at path and the public key at path with ".pub" added, where
  // the fixture reads it.
  CommandSpec spec{"/usr/bin/ssh-keygen",
                   {"-q", "-t", "ed25519", "-N", "", "-C", std::string(comment), "-f", path.string()},
                   std::nullopt,
                   kHangLimit};
  const CommandOutput output = run_system_command(spec, {});
  if (output.exit_code != 0) {
    throw std::runtime_error("ssh-keygen failed: " + output.stderr + output.spawn_error.value_or(""));
  }
}

std::filesystem::path write_ssh_wrapper(const std::filesystem::path& script, const std::filesystem::path& config) {
  // exec replaces the shell, so the caller's child process becomes ssh itself and signals reach it
  // directly; "$@" keeps each argument whole.
  write_file(script, "#!/bin/sh\nexec /usr/bin/ssh -F '" + config.string() + "' \"$@\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  return script;
}

std::string known_hosts_host(std::string_view address, std::uint16_t port) {
  if (port == 22) return std::string(address);
  return "[" + std::string(address) + "]:" + std::to_string(port);
}

// The kernel picks a port on the first address, and the same number is then tried on the others; a
// clash on one of them costs one of the 50 attempts. The list must not be empty. The probe closes
// on return, so another process may still take the port before sshd does.
std::uint16_t find_free_port(const std::vector<std::string>& addresses) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const SocketAddress any = socket_address(addresses.front(), 0);
    const UniqueFd probe(::socket(any.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe || ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any.storage), any.length) != 0) continue;
    const std::uint16_t port = bound_port(probe.get());
    bool free_everywhere = port != 0;
    for (std::size_t i = 1; i < addresses.size() && free_everywhere; ++i)
      free_everywhere = can_bind(addresses[i], port);
    if (free_everywhere) return port;
  }
  throw std::runtime_error("no free port");
}

SshdFixture::SshdFixture(SshdOptions options)
    : options_(std::move(options)),
      user_(current_user_name()),
      client_key_(dir_ / "client_ed25519"),
      host_key_(dir_ / "host_ed25519"),
      log_file_(dir_ / "sshd.log") {
  // find_free_port reads the first address, so the list must be filled before start().
  if (options_.listen_addresses.empty()) options_.listen_addresses.push_back("127.0.0.1");
  // Some sshd builds refuse to start without this privilege separation directory.
  std::filesystem::create_directories("/run/sshd");
  generate_ed25519_key(client_key_);
  generate_ed25519_key(host_key_, "corvane-test-host");
  // Creates the file empty, because authorize_key() only appends.
  write_file(dir_ / "authorized_keys", "");
  authorize_key(trim_line_end(client_public_key()), options_.client_key_options);
  start();
}

SshdFixture::~SshdFixture() { stop(); }

// Uses port_, so start() must set the port before it writes this text.
std::string SshdFixture::sshd_config() const {
  std::string config;
  for (const std::string& address : options_.listen_addresses)
    config += "ListenAddress " + listen_form(address, port_) + "\n";
  config += "HostKey " + host_key_.string() + "\n";
  config += "PidFile " + (dir_ / "sshd.pid").string() + "\n";
  config += "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n";
  // StrictModes no keeps sshd from rejecting authorized_keys over the modes or owners of the
  // directories above it.
  config +=
      "UsePAM no\n"
      "StrictModes no\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "PermitRootLogin prohibit-password\n"
      "UseDNS no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "LogLevel VERBOSE\n"
      "MaxStartups 50:30:100\n"
      // bash sources the login user's ~/.bashrc for ssh commands only at a low shell level; the
      // machine's own rc files have no business in these sessions (and cost most of a second).
      "SetEnv SHLVL=5\n";
  // sshd keeps the first value it reads for most keywords, so these lines can add settings, but
  // repeating one from above has no effect outside a Match block.
  for (const std::string& line : options_.extra_config) config += line + "\n";
  return config;
}

// Makes up to five attempts, each on a newly found port unless the caller fixes one. An attempt
// succeeds once every listen address sends a banner, and fails when sshd exits or kHangLimit runs
// out.
void SshdFixture::start(std::optional<std::uint16_t> port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = port ? *port : find_free_port(options_.listen_addresses);
    const auto config_file = dir_ / "sshd_config";
    write_file(config_file, sshd_config());

    const UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Appending keeps the output of earlier attempts and restarts in the same log.
    const UniqueFd log_fd(::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // -D keeps sshd in the foreground, so the spawned process is the server itself; -e sends its
    // log to stderr, and so to log_file_.
    auto child = ChildProcess::spawn(kSshd, {"-D", "-e", "-f", config_file.string()},
                                     {null_in.get(), log_fd.get(), log_fd.get()});
    if (!child) throw std::runtime_error(std::string("could not start sshd: ") + std::strerror(child.error()));
    sshd_.emplace(std::move(*child));

    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd exited{sshd_->exit_fd(), POLLIN, 0};
      // The zero timeout only checks for an exit, so a server that dies at once is noticed without
      // waiting out the limit.
      if (::poll(&exited, 1, 0) > 0) break;
      bool all_ready = true;
      for (const std::string& address : options_.listen_addresses)
        all_ready = all_ready && answers_with_banner(address, port_);
      if (all_ready) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    // Someone took the port between the probe and the start: try another one.
    if (log().find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("sshd did not start:\n" + log());
}

// Keeps the port, so clients meet a different key at the same address. The old files go first
// because ssh-keygen asks before it overwrites a key.
void SshdFixture::restart_with_new_host_key() {
  const std::uint16_t port = port_;
  stop();
  std::filesystem::remove(host_key_);
  std::filesystem::remove(host_key_.string() + ".pub");
  generate_ed25519_key(host_key_, "corvane-test-host");
  start(port);
}

void SshdFixture::stop() {
  // Lets the destructor follow an earlier stop().
  if (!sshd_) return;
  sshd_->kill_group();
  (void)sshd_->wait_exit_code();
  sshd_.reset();
}

// Check for -1 before passing this to kill(), where -1 addresses every process the caller may
// signal.
pid_t SshdFixture::pid() const { return sshd_ ? sshd_->pid() : -1; }

std::string SshdFixture::log() const { return read_file(log_file_); }

std::string SshdFixture::client_public_key() const { return read_file(client_key_.string() + ".pub"); }

std::string SshdFixture::host_public_key() const { return first_two_words(read_file(host_key_.string() + ".pub")); }

std::string SshdFixture::known_hosts_line(std::string_view address) const {
  // An empty address stands for host().
  return known_hosts_host(address.empty() ? std::string_view(host()) : address, port_) + " " + host_public_key();
}

void SshdFixture::write_known_hosts(const std::filesystem::path& file) const {
  std::string lines;
  for (const std::string& address : options_.listen_addresses) lines += known_hosts_line(address) + "\n";
  write_file(file, lines);
}

// Written once and then reused: if it exists before restart_with_new_host_key(), it still lists
// the old key afterwards. write_known_hosts() writes the current one.
std::filesystem::path SshdFixture::known_hosts_file() const {
  const auto file = dir_ / "known_hosts";
  if (!std::filesystem::exists(file)) write_known_hosts(file);
  return file;
}

// Options come before the key on its line, as authorized_keys requires. sshd reads the file at
// each login, so a key added while it runs needs no restart.
void SshdFixture::authorize_key(std::string_view public_key, std::string_view options) const {
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  if (!options.empty()) out << options << ' ';
  out << trim_line_end(std::string(public_key)) << '\n';
}

std::vector<std::string> SshdFixture::ssh_args(const std::filesystem::path& known_hosts,
                                               const std::vector<std::string>& remote_words) const {
  // Cuts the call off from the machine's own ssh setup: no configuration files, agent, shared
  // connection or global known hosts. BatchMode makes ssh fail instead of prompting, and strict
  // checking refuses a host whose key is not in known_hosts.
  std::vector<std::string> args = {
      "-F",
      "none",
      "-T",
      "-o",
      "BatchMode=yes",
      "-o",
      "StrictHostKeyChecking=yes",
      "-o",
      "UpdateHostKeys=no",
      "-o",
      "UserKnownHostsFile=" + known_hosts.string(),
      "-o",
      "GlobalKnownHostsFile=/dev/null",
      "-o",
      "ControlMaster=no",
      "-o",
      "ControlPath=none",
      "-o",
      "IdentityAgent=none",
      "-o",
      "IdentitiesOnly=yes",
      "-i",
      client_key_.string(),
      "-p",
      std::to_string(port_),
      "-l",
      user_,
      "--",
      host(),
  };
  // ssh joins the words after the host with spaces for the remote shell, so a word that contains
  // spaces needs its own quoting.
  args.insert(args.end(), remote_words.begin(), remote_words.end());
  return args;
}

}  // namespace corvane::testing
