#include "util/child_spawner.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

// The child shares the program's memory until it runs the program, so its stack is its own and its
// report comes back through here.
struct ChildJob {
  const ChildStart* start = nullptr;
  pid_t program = -1;
  std::atomic<int> child_error{0};
  StartedChild started;
  int error = 0;
  std::atomic<bool> done{false};
};

[[noreturn, gnu::no_sanitize_address]] void child_fails(ChildJob& job) {
  job.child_error.store(errno == 0 ? ECHILD : errno, std::memory_order_relaxed);
  ::_exit(127);
}

// Runs in the new child, which shares the program's memory while the spawning thread is held until
// it runs the program: only async-signal-safe calls that allocate nothing, every signal blocked
// throughout (the spawning thread blocks them all, so the child starts so).
[[gnu::no_sanitize_address]] int run_child(void* data) {
  auto& job = *static_cast<ChildJob*>(data);
  const ChildStart& start = *job.start;
  // A handler of the program must not run in a child sharing its memory, and an ignored signal would
  // stay ignored in the program it runs. Only those are reset: most are at their default already.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_DFL) continue;
    struct sigaction reset{};
    reset.sa_handler = SIG_DFL;
    ::sigaction(signal, &reset, nullptr);
  }
  // A session of its own leaves the child without a controlling terminal, so nothing it starts
  // (the inner ssh of a jump host, say) can stop to ask on ours; it also leads its own group.
  if (::setsid() < 0) child_fails(job);
  if (start.dies_with_program) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(job);
    // The program may have ended before that took hold.
    if (::getppid() != job.program) ::_exit(127);
  }
  const int sources[3] = {start.streams.stdin_fd, start.streams.stdout_fd, start.streams.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    const int source = sources[target];
    // dup2 onto the same number would keep close-on-exec.
    const int result = source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
    if (result < 0) child_fails(job);
  }
  if (::close_range(3, ~0U, 0) != 0) child_fails(job);
  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) child_fails(job);
  ::execve(start.path, start.argv, start.envp);
  child_fails(job);
}

// Starts every child from one thread that lives as long as the program. A child's parent-death
// signal comes when the thread that started it ends, not the program: started from a pooled or
// per-run thread, it would be killed when that thread is let go.
class Spawner {
 public:
  static Spawner& of_process() {
    static Spawner spawner;
    return spawner;
  }

  // False when the thread could not be started.
  bool run(ChildJob& job) {
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) {
        try {
          thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
        } catch (const std::system_error&) {
          return false;
        }
      }
      jobs_.push_back(&job);
    }
    wake_.notify_one();
    job.done.wait(false, std::memory_order_acquire);
    return true;
  }

 private:
  static constexpr std::size_t kStackBytes = 64 * 1024;

  Spawner() = default;

  void serve(std::stop_token stop) {
    // The child starts with this thread's mask: all blocked, until it has reset the handlers.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    const pid_t program = ::getpid();
    while (true) {
      ChildJob* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) break;
        job = jobs_.front();
        jobs_.pop_front();
      }
      if (stack == MAP_FAILED) {
        job->error = ENOMEM;
      } else {
        job->program = program;
        spawn(*job, static_cast<char*>(stack) + kStackBytes);
      }
      job->done.store(true, std::memory_order_release);
      job->done.notify_one();
    }
    if (stack != MAP_FAILED) ::munmap(stack, kStackBytes);
  }

  // This thread waits, its memory shared with the child, until the child runs its program or ends.
  static void spawn(ChildJob& job, char* stack_top) {
    int pidfd = -1;
    const pid_t pid = ::clone(run_child, stack_top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &job, &pidfd);
    if (pid < 0) {
      job.error = errno;
      return;
    }
    if (const int failed = job.child_error.load(std::memory_order_relaxed)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      ::close(pidfd);
      job.error = failed;
      return;
    }
    job.started = {pid, pidfd};
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<ChildJob*> jobs_;
  std::jthread thread_;
};

}  // namespace

std::expected<StartedChild, int> start_child(const ChildStart& start) {
  ChildJob job;
  job.start = &start;
  if (!Spawner::of_process().run(job)) return std::unexpected(EAGAIN);
  if (job.error != 0) return std::unexpected(job.error);
  return job.started;
}

}  // namespace corvane
