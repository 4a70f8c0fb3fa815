/*
 * Starts the driver with pipes on its three standard streams and talks to it in JSON lines. Calls
 * that wait for output go through next_line(), which files each parsed line under events or
 * replies, and read_more(), which polls standard output and collects standard error on the way. A
 * reply read while waiting for another therefore stays findable. The exit status is collected once
 * and kept, and it tells the destructor whether the child still has to be killed and reaped.
 */
#include "support/ipc_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::testing {

namespace {

// Lets drain_stderr() read until the pipe is empty instead of blocking there.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::filesystem::path IpcProcess::binary() { return std::filesystem::path(CVN_BINARY_DIR) / "corvane-ipc"; }

IpcProcess::IpcProcess(std::map<std::string, std::string> env) : IpcProcess(std::move(env), {}) {}

IpcProcess::IpcProcess(std::map<std::string, std::string> env, std::vector<std::string> launcher) {
  if (!env.contains("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  // Sanitizer settings of the test run reach the child too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    // A value the caller put in the map wins over the one from the test run.
    if (const char* value = std::getenv(name); value && !env.contains(name)) env[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings in entries, which must stay unchanged until the spawn is
  // done.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the child. If it inherited the write end of its
  // own input, closing ours in finish() would never reach it as end of input. The dup2 copies made
  // below do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Without a launcher the driver itself becomes argv[0]. posix_spawn does not search PATH, so a
  // launcher's first word must be a path.
  launcher.push_back(binary().string());
  std::vector<char*> argv;
  for (auto& word : launcher) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("could not start corvane-ipc");
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  set_nonblocking(stdout_fd_);
  set_nonblocking(stderr_fd_);
}

IpcProcess::~IpcProcess() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // A collected status means the child is reaped and its pid may belong to another process, so no
  // signal is sent then.
  if (!exit_status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

void IpcProcess::send_line(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::write(stdin_fd_, data.data() + sent, data.size() - sent);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to corvane-ipc failed");
    }
    sent += static_cast<std::size_t>(n);
  }
}

void IpcProcess::send(int id, const std::string& cmd, const Json& args) {
  send_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

void IpcProcess::drain_stderr() {
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
    // Zero is end of output, while a negative result usually means the pipe is empty for now; only
    // the first is remembered.
    if (n == 0) stderr_ended_ = true;
    if (n <= 0) break;
    stderr_text_.append(buffer, static_cast<std::size_t>(n));
  }
}

// True means new bytes are in stdout_buffer_, not that a whole line is there. False means the
// deadline passed, poll failed or standard output ended.
bool IpcProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // An ended stderr would wake every poll at once: it is left out then.
    pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_ended_ ? -1 : stderr_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Taken even when only standard output is wanted, so a child that logs a lot does not block on
    // a full pipe.
    if (fds[1].revents) drain_stderr();
    if (fds[0].revents) {
      char buffer[65536];
      const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
      if (n > 0) {
        stdout_buffer_.append(buffer, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
    }
  }
}

std::optional<Json> IpcProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto newline = stdout_buffer_.find('\n'); newline != std::string::npos) {
      const std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      auto parsed = parse_json_strict(line);
      if (!parsed) throw std::runtime_error("corvane-ipc wrote a line that is not JSON: " + line);
      // The line is filed as well as returned, so events() and replies() also show what a caller
      // read directly.
      if (parsed->contains("event"))
        events_.push_back(*parsed);
      else
        replies_.push_back(*parsed);
      return std::move(*parsed);
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

std::optional<Json> IpcProcess::reply(int id, std::chrono::milliseconds timeout) {
  // The reply may have been read while waiting for another id. Ids should not be reused on one
  // process, since the earliest match is returned.
  for (const auto& earlier : replies_) {
    if (earlier.contains("id") && earlier["id"] == id) return earlier;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The remaining time is worked out anew for each line, so a stream of events does not extend
    // the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = next_line(left);
    if (!line) return std::nullopt;
    if (line->contains("id") && (*line)["id"] == id) return line;
  }
}

std::optional<Json> IpcProcess::call(int id, const std::string& cmd, const Json& args) {
  send(id, cmd, args);
  return reply(id);
}

int IpcProcess::finish(std::chrono::milliseconds timeout) {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    // Marks the descriptor as closed, so neither the destructor nor a second finish() closes it
    // again.
    stdin_fd_ = -1;
  }
  return wait_for_exit(timeout);
}

int IpcProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A status from an earlier call skips the loop, as a reaped child cannot be waited for twice.
  while (!exit_status_) {
    // Keep reading so the child never blocks on a full pipe.
    while (next_line(std::chrono::milliseconds(20))) {}
    drain_stderr();
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by signal is reported the way shells do: SIGTERM, number 15, gives 143.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exit_status_ = -1;
      break;
    }
    // Once standard output has ended next_line() returns at once, and this pause keeps the loop
    // from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What the child wrote just before it ended can still be in the pipes, so both are emptied once
  // more.
  while (next_line(std::chrono::milliseconds(1))) {}
  drain_stderr();
  return *exit_status_;
}

// The reference is to the member itself, so its text can grow with later reads.
const std::string& IpcProcess::stderr_text() {
  drain_stderr();
  return stderr_text_;
}

}  // namespace corvane::testing
