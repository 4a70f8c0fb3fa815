#include "util/child_groups.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/poll_deadline.h"
#include "util/unique_fd.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// Both the group and the leader: a leader may have left its group, and the group may outlive it.
void kill_group_and_leader(pid_t pid) {
  if (pid <= 1) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void wait_until_ended(int pidfd, Clock::time_point deadline) {
  pollfd ended{pidfd, POLLIN, 0};
  while (::poll(&ended, 1, poll_timeout_until(deadline)) < 0 && errno == EINTR) {}
}

}  // namespace

ChildGroups& ChildGroups::of_process() {
  static ChildGroups groups;
  return groups;
}

bool ChildGroups::begin_spawn() {
  std::lock_guard lock(mutex_);
  if (ending_) return false;
  ++spawning_;
  return true;
}

void ChildGroups::finish_spawn(pid_t pid, int pidfd) {
  std::lock_guard lock(mutex_);
  if (pid > 1) {
    pidfds_.emplace(pid, pidfd);
    // Started after the end gave up waiting for it: it goes at once.
    if (ending_) kill_group_and_leader(pid);
  }
  if (--spawning_ == 0) spawns_done_.notify_all();
}

bool ChildGroups::forget(pid_t pid) {
  std::lock_guard lock(mutex_);
  pidfds_.erase(pid);
  return ending_;
}

bool ChildGroups::ending() const {
  std::lock_guard lock(mutex_);
  return ending_;
}

void ChildGroups::end_all(std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  std::vector<UniqueFd> leaders;
  {
    std::unique_lock lock(mutex_);
    if (ending_) return;
    ending_ = true;
    // A spawn under way has a child that is not known here yet.
    spawns_done_.wait_until(lock, deadline, [this] { return spawning_ == 0; });
    for (const auto& [pid, pidfd] : pidfds_) {
      kill_group_and_leader(pid);
      // A copy of our own: the owner closes its pidfd once it has reaped the leader.
      if (UniqueFd copy(::fcntl(pidfd, F_DUPFD_CLOEXEC, 3)); copy) leaders.push_back(std::move(copy));
    }
  }
  for (const UniqueFd& leader : leaders) wait_until_ended(leader.get(), deadline);
}

}  // namespace corvane
