#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/child_groups.h"
#include "util/unique_fd.h"

namespace corvane {

// The descriptors that become the child's standard input, output and error.
struct ChildStreams {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Where a bare program name is found: the first executable regular file in an absolute entry of
// PATH (relative and empty entries are skipped). A name with a "/" is returned unchanged. The
// error is ENOENT, or EACCES when only non-executable candidates were found.
std::expected<std::string, int> find_program(const std::string& program);

// One started program, the leader of a session and process group of its own, without a
// controlling terminal. The process group is signalled
// only while the child is not yet reaped, so its id can never belong to someone else. Dropping
// a child that was not reaped kills its group and reaps it.
class ChildProcess {
 public:
  // Starts the program (no shell) with default signal dispositions, an empty signal mask and no
  // descriptors beyond the three streams. The error is an errno value, ECANCELED once `groups` is
  // ending. A child with `groups` dies with the program even when the program is killed; one meant
  // to outlive it (a terminal window) is started without `groups`.
  static std::expected<ChildProcess, int> spawn(const std::string& program, const std::vector<std::string>& args,
                                                const ChildStreams& streams,
                                                ChildGroups* groups = &ChildGroups::of_process());

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const noexcept { return pid_; }
  // Readable (POLLIN) once the child has ended.
  int exit_fd() const noexcept { return pidfd_.get(); }
  bool reaped() const noexcept { return reaped_; }

  // SIGKILL to the whole group; nothing once reaped. Errors are ignored.
  void kill_group() noexcept;
  // SIGKILL to the child alone; nothing once reaped. Errors are ignored.
  void kill() noexcept;
  // Waits for the child to end and reaps it: its exit status when it exited by itself, none when
  // a signal ended it or the wait failed.
  std::optional<int> wait_exit_code() noexcept;
  // Lets the child go without a signal or a wait: it runs on, unknown to `groups`, and init reaps
  // it once this process has ended. Nothing once reaped.
  void release() noexcept;
  // Whether the program's end (ChildGroups::end_all) had begun before the child was reaped, and so
  // may be what ended it.
  bool ended_by_program_end() const noexcept { return ended_by_program_end_; }

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, ChildGroups* groups) noexcept
      : pid_(pid), pidfd_(std::move(pidfd)), groups_(groups) {}
  void finish() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  ChildGroups* groups_ = nullptr;
  bool reaped_ = false;
  bool ended_by_program_end_ = false;
};

}  // namespace corvane
