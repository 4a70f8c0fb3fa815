/*
 * Runs a Python HTTPS server as a child process and steers it over two pipes. The constructor
 * makes a certificate, spawns the script and takes the port from its first output line. After that
 * control() writes one JSON line and waits for one JSON line back, and set_world, script,
 * requests, reset and release all go through it. They share the pipes and the read buffer without
 * a lock, so calls must not overlap. The child's log file is quoted when an exchange breaks down.
 */
#include "support/fake_dizoz.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ssh/system_command_runner.h"

namespace corvane::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
// Generous: a loaded machine starts python slowly; nothing waits this long when all is well.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

// The read end comes first and the write end second, as pipe2 fills them; the constructor's
// bindings rely on this order.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

void make_loopback_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  // The tests reach the server by address, and TLS clients match an address against an IP entry in
  // subjectAltName. The -nodes option leaves the key unencrypted, so no passphrase is asked for.
  CommandSpec spec{
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
       "-out", cert.string(), "-days", "3", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      std::nullopt,
      std::chrono::seconds(30)};
  const CommandOutput output = run_system_command(spec, {});
  if (output.exit_code != 0) {
    throw std::runtime_error("openssl req failed: " + output.stderr + output.spawn_error.value_or(""));
  }
}

// The three paths are built from dir_, which must stay declared before them, since members are
// initialized in declaration order.
FakeDizoz::FakeDizoz() : cert_(dir_ / "cert.pem"), key_(dir_ / "key.pem"), log_file_(dir_ / "fake_dizoz.log") {
  make_loopback_certificate(cert_, key_);
  auto [child_in, to_fake] = make_pipe();
  auto [from_fake, child_out] = make_pipe();
  // A file needs no reader, so the child cannot stall on it as on a full pipe, and log() can read
  // it at any time.
  const UniqueFd log_fd(::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  const std::string script = std::string(CVN_SOURCE_DIR) + "/tests/support/fake_dizoz.py";
  // With -I Python ignores PYTHON* variables and the user's site directory, so the tester's own
  // set-up does not leak in.
  auto child = ChildProcess::spawn(kPython, {"-I", script, cert_.string(), key_.string()},
                                   {child_in.get(), child_out.get(), log_fd.get()});
  if (!child) throw std::runtime_error(std::string("could not start the fake Dizoz: ") + std::strerror(child.error()));
  process_.emplace(std::move(*child));
  // The child has its own copies: with ours gone, a fake that dies at its start is an end of output.
  child_in.reset();
  child_out.reset();
  to_fake_ = std::move(to_fake);
  from_fake_ = std::move(from_fake);
  const std::string first = read_line();
  try {
    // stoul throws when the line does not begin with a number, and the catch turns that into an
    // error with the log. A child that ends before printing a line is reported by read_line()
    // instead.
    port_ = static_cast<std::uint16_t>(std::stoul(first));
  } catch (const std::exception&) {
    throw std::runtime_error("the fake Dizoz did not print its port:\n" + log());
  }
}

FakeDizoz::~FakeDizoz() {
  to_fake_.reset();  // end of input ends it
  if (process_) {
    pollfd exited{process_->exit_fd(), POLLIN, 0};
    // The child gets ten seconds to leave by itself. A timeout or a failed poll kills its group,
    // so the wait below does not hang on a stuck child.
    if (::poll(&exited, 1, 10'000) <= 0) process_->kill_group();
    (void)process_->wait_exit_code();
  }
}

std::string FakeDizoz::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string FakeDizoz::base_url() const { return origin() + "/api"; }

DizozClientOptions FakeDizoz::client_options(std::chrono::milliseconds retry_unit) const {
  DizozClientOptions options;
  options.base_url = base_url();
  options.ca_file = cert_.string();
  options.retry_base_delay = retry_unit;
  return options;
}

std::string FakeDizoz::read_line() {
  // One deadline covers the whole line, however many reads it takes.
  const auto give_up = std::chrono::steady_clock::now() + kAnswerLimit;
  while (true) {
    // The buffer is searched before polling, because an earlier read may have brought this line
    // already. With "ab\ncd" pending, "ab" is returned and "cd" stays for the next call.
    if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the fake Dizoz did not answer:\n" + log());
    pollfd readable{from_fake_.get(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // After a timeout the loop goes round once more, and the check of the time left throws.
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(from_fake_.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the write end is closed. This shows only because the constructor dropped
    // its own copy of that end.
    if (got <= 0) throw std::runtime_error("the fake Dizoz ended:\n" + log());
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

Json FakeDizoz::control(Json command) {
  // dump() escapes line breaks inside strings, so a command is one line whatever text it carries.
  std::string line = command.dump() + "\n";
  std::string_view rest(line);
  // A pipe may take only part of a large world, so the remainder is written until nothing is left.
  while (!rest.empty()) {
    const ssize_t wrote = ::write(to_fake_.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw std::runtime_error("could not write to the fake Dizoz:\n" + log());
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  Json reply = Json::parse(read_line());
  // A reply without "ok" counts as a refusal too.
  if (!reply.value("ok", false))
    throw std::runtime_error("the fake Dizoz refused " + command.dump() + ": " + reply.dump());
  return reply;
}

void FakeDizoz::set_world(Json world) {
  // The operation name is added to the world object itself, so a key "op" in the caller's world is
  // overwritten.
  world["op"] = "world";
  control(std::move(world));
}

void FakeDizoz::script(std::string_view path, Json answers) {
  control(Json{{"op", "script"}, {"path", std::string(path)}, {"answers", std::move(answers)}});
}

Json FakeDizoz::requests() { return control(Json{{"op", "log"}})["log"]; }

void FakeDizoz::reset() { control(Json{{"op", "reset"}}); }

void FakeDizoz::release(std::string_view hold) { control(Json{{"op", "release"}, {"name", hold}}); }

std::string FakeDizoz::log() const { return read_file(log_file_); }

Json fake_server_item(int id) {
  return {
      {"id", std::to_string(id)},
      {"type", "servers"},
      {"attributes",
       {{"id", id},
        {"name", "web-" + std::to_string(id)},
        {"type", "app"},
        {"ubuntu_version", "22.04"},
        {"ssh_port", 22},
        {"provider", "ocean2"},
        {"size", "s-2vcpu-4gb"},
        {"region", "fra1"},
        {"php_version", "php83"},
        {"database_type", "mysql8"},
        {"ip_address", "203.0.113." + std::to_string(id % 250)},
        {"private_ip_address", "10.0.0." + std::to_string(id % 250)},
        {"revoked", false},
        {"is_ready", true},
        {"created_at", "2024-03-01 10:20:30"},
        {"connection_status", "connected"}}},
      {"relationships", {{"tags", {{"data", {{{"type", "tags"}, {"id", "7"}}, {{"type", "tags"}, {"id", "9"}}}}}}}}};
}

std::map<std::string, std::string> driver_environment(const std::filesystem::path& home, const FakeDizoz& dizoz) {
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"NO_COLOR", "1"},
                                            {"CVN_IPC_DIZOZ_BASE_URL", dizoz.base_url()},
                                            {"CVN_IPC_DIZOZ_CA_FILE", dizoz.ca_file().string()}};
  // The driver sees only what this map holds, so the session bus has to be passed on by name.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  return env;
}

}  // namespace corvane::testing
