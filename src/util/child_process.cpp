#include "util/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace corvane {

namespace {

// Called through syscall(2): the glibc 2.36 header declares these without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }
int send_pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// posix_spawn attributes and file actions, released together.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const ChildStreams& streams) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t all_signals;
    sigfillset(&all_signals);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    // A session of its own leaves the child without a controlling terminal, so nothing it starts
    // (the inner ssh of a jump host, say) can stop to ask on ours; it also leads its own process
    // group. A session leader cannot change its group, so no SETPGROUP beside it.
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int error = posix_spawnattr_setflags(&attr_, flags)) return error;
    if (int error = posix_spawnattr_setsigdefault(&attr_, &all_signals)) return error;
    if (int error = posix_spawnattr_setsigmask(&attr_, &no_signals)) return error;
    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {streams.stdin_fd, streams.stdout_fd, streams.stderr_fd};
    for (int i = 0; i < 3; ++i) {
      // dup2 onto the same number clears close-on-exec as well (glibc 2.29 and later).
      if (int error = posix_spawn_file_actions_adddup2(&actions_, sources[i], targets[i])) return error;
    }
    return posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace

std::expected<std::string, int> find_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* from_environment = std::getenv("PATH");
  const std::string search_path = from_environment ? from_environment : default_search_path();
  int error = ENOENT;
  std::string_view rest = search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_regular_file(candidate)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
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
  auto path = find_program(program);
  if (!path) return std::unexpected(path.error());
  if (groups && !groups->begin_spawn()) return std::unexpected(ECANCELED);
  pid_t started = -1;
  int started_pidfd = -1;
  // Tells the registry how the spawn ended, whichever way this function leaves.
  struct SpawnEnd {
    ChildGroups* groups;
    const pid_t& pid;
    const int& pidfd;
    ~SpawnEnd() {
      if (groups) groups->finish_spawn(pid, pidfd);
    }
  } spawn_end{groups, started, started_pidfd};

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (int error = setup.prepare(streams)) return std::unexpected(error);
  pid_t pid = -1;
  if (int error = posix_spawn(&pid, path->c_str(), setup.actions(), setup.attr(), argv.data(), environ)) {
    return std::unexpected(error);
  }
  // Nobody else reaps our children, so the pid stays ours until we wait for it.
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    const int error = errno;
    if (pid > 1) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::unexpected(error);
  }
  started = pid;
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
  kill_group();
  kill();
  wait_exit_code();
}

void ChildProcess::kill_group() noexcept {
  if (!reaped_ && pid_ > 1) ::kill(-pid_, SIGKILL);
}

void ChildProcess::kill() noexcept {
  if (!reaped_ && pid_ > 1) send_pidfd_signal(pidfd_.get(), SIGKILL);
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
  reaped_ = true;
  if (result < 0 || info.si_code != CLD_EXITED) return std::nullopt;
  return info.si_status;
}

}  // namespace corvane
