/*
 * Finds a program, starts it through start_child and owns the process until it is reaped or
 * released. `reaped_` governs everything: signals and waits happen only while it is false, because
 * a reaped pid may be given to another process. With a registry, begin_spawn precedes the start,
 * finish_spawn follows it whether it worked or not, and forget comes before the reap.
 */
#include "util/child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "util/child_spawner.h"
#include "util/try.h"

extern char** environ;

namespace corvane {

namespace {

// Called through syscall(2): the glibc 2.36 header declares it without C linkage.
int send_pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  // The size confstr reports includes the terminating NUL, which it also writes, so the last byte
  // is cut off.
  path.resize(size - 1);
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::expected<std::string, int> find_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* from_environment = std::getenv("PATH");
  // The default applies only when PATH is unset. A PATH that is set but empty has no absolute
  // entry and ends in ENOENT.
  const std::string search_path = from_environment ? from_environment : default_search_path();
  int error = ENOENT;
  std::string_view rest = search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // For "/usr/bin::bin" only /usr/bin is tried; the empty entry and the relative "bin" would
    // depend on the current folder.
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_regular_file(candidate)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // Remembered while the search goes on, since a later folder may still hold an executable
        // one.
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(error);
}

std::expected<ChildProcess, int> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                                     const ChildStreams& streams, ChildGroups* groups) {
  const std::string path = CVN_TRY(find_program(program));
  if (groups && !groups->begin_spawn()) return std::unexpected(ECANCELED);
  pid_t started = -1;
  int started_pidfd = -1;
  // Tells the registry how the spawn ended, whichever way this function leaves.
  struct SpawnEnd {
    ChildGroups* groups;
    // References, so the destructor sees the values assigned further down; after a failed start
    // they are still -1.
    const pid_t& pid;
    const int& pidfd;
    ~SpawnEnd() {
      if (groups) groups->finish_spawn(pid, pidfd);
    }
  } spawn_end{groups, started, started_pidfd};

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // The child sees the name as the caller gave it, not the path that was found.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const StartedChild child = CVN_TRY(start_child({.path = path.c_str(),
                                                  .argv = argv.data(),
                                                  .envp = environ,
                                                  .streams = streams,
                                                  .dies_with_program = groups != nullptr}));
  // Nobody else reaps our children, so the pid stays ours until we wait for it.
  UniqueFd pidfd(child.pidfd);
  const pid_t pid = child.pid;
  started = pid;
  // Kept as a plain number because `pidfd` is moved into the result before the destructor of
  // `spawn_end` reads it.
  started_pidfd = pidfd.get();
  return ChildProcess(pid, std::move(pidfd), groups);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      groups_(std::exchange(other.groups_, nullptr)),
      reaped_(std::exchange(other.reaped_, true)),
      ended_by_program_end_(other.ended_by_program_end_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first; otherwise its pid would be overwritten and
    // it would stay a zombie.
    finish();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    groups_ = std::exchange(other.groups_, nullptr);
    reaped_ = std::exchange(other.reaped_, true);
    ended_by_program_end_ = other.ended_by_program_end_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { finish(); }

void ChildProcess::finish() noexcept {
  if (reaped_ || pid_ <= 0) return;
  // Both signals have to come before the wait, which has no time limit.
  kill_group();
  kill();
  wait_exit_code();
}

void ChildProcess::kill_group() noexcept {
  // The lower bound matters: kill(-1) would signal every process we may signal, and kill(0) our
  // own group.
  if (!reaped_ && pid_ > 1) ::kill(-pid_, SIGKILL);
}

void ChildProcess::kill() noexcept {
  if (!reaped_ && pid_ > 1) send_pidfd_signal(pidfd_.get(), SIGKILL);
}

void ChildProcess::release() noexcept {
  if (reaped_ || pid_ <= 0) return;
  // Forgotten first, so that end_all no longer kills it. Setting `reaped_` then turns off the
  // destructor's kill as well.
  if (groups_) groups_->forget(pid_);
  reaped_ = true;
}

std::optional<int> ChildProcess::wait_exit_code() noexcept {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  siginfo_t info{};
  int result = 0;
  if (groups_) {
    // Ended but not reaped yet, the group id is still ours: the registry lets go of it only now.
    while ((result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {}
    ended_by_program_end_ = groups_->forget(pid_);
  }
  while ((result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED)) < 0 && errno == EINTR) {}
  // Set even when the wait failed, so no later call signals or waits for this pid.
  reaped_ = true;
  // For a signal, si_status holds the signal number: SIGKILL would otherwise look like exit status
  // 9.
  if (result < 0 || info.si_code != CLD_EXITED) return std::nullopt;
  return info.si_status;
}

}  // namespace corvane
