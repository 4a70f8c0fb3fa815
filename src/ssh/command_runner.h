#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane {

// One outside program to run: never through a shell, each argument one argv entry.
struct CommandSpec {
  std::string program;  // a path, or a bare name looked up in PATH at start
  std::vector<std::string> args;
  std::optional<std::string> stdin;      // absent: standard input is /dev/null
  std::chrono::milliseconds timeout{0};  // counted from the moment the process has started
};

// What a run gave. A failure to start, a time-out or a cancellation is data here, never an error.
struct CommandOutput {
  std::string stdout;                      // raw bytes, at most kMaxStreamBytes
  std::string stderr;                      // raw bytes, at most kMaxStreamBytes
  std::optional<std::string> spawn_error;  // "Could not start {program}: {os error}"
  int spawn_errno = 0;                     // the os error behind spawn_error
  std::optional<std::int32_t> exit_code;   // only when the process exited by itself
  std::chrono::nanoseconds elapsed{0};
  std::optional<std::chrono::nanoseconds> first_output_after;  // standard output only
  bool timed_out = false;
  bool cancelled = false;

  static constexpr std::size_t kMaxStreamBytes = 1'048'576;
};

// Runs one command to its end under a cancellation token and always answers. Implementations
// hold no mutable state and may be called from many threads at once.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandOutput run(CommandSpec spec, std::stop_token token) const = 0;
};

}  // namespace corvane
