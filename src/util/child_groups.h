#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>

namespace corvane {

// The process groups of the children a program has started and not yet reaped, so that its end
// can take every one of them down before the process goes; left alone, they would be adopted by
// init and keep running. A group is known here from its spawn until its leader is about to be
// reaped, so a signalled id is never someone else's.
class ChildGroups {
 public:
  ChildGroups() = default;
  ChildGroups(const ChildGroups&) = delete;
  ChildGroups& operator=(const ChildGroups&) = delete;

  // The registry of this process, which ChildProcess uses unless told otherwise.
  static ChildGroups& of_process();

  // Before a spawn: false once the end has begun, when nothing new may start.
  bool begin_spawn();
  // After the spawn that begin_spawn allowed: `pid` (none when the spawn failed) with its pidfd,
  // which stays open until forget().
  void finish_spawn(pid_t pid, int pidfd);
  // The leader has ended and is about to be reaped. Whether the end had reached it by then.
  bool forget(pid_t pid);

  // Refuses new spawns, lets spawns under way finish, sends SIGKILL to every known group and waits
  // until their leaders have ended, all within `grace`. Once is enough; later calls return at once.
  void end_all(std::chrono::milliseconds grace);
  bool ending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable spawns_done_;
  std::map<pid_t, int> pidfds_;
  std::size_t spawning_ = 0;
  bool ending_ = false;
};

}  // namespace corvane
