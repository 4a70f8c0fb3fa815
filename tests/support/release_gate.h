#pragma once

#include <filesystem>
#include <string>

#include "util/unique_fd.h"

namespace corvane::testing {

// A named pipe that child processes wait on (`waiting_command()`) until the test opens the gate,
// which then stays open for every process that comes later. The test holds the pipe open for
// writing until then, so a process never blocks opening it, only reading it.
class ReleaseGate {
 public:
  explicit ReleaseGate(std::filesystem::path path);
  ReleaseGate(const ReleaseGate&) = delete;
  ReleaseGate& operator=(const ReleaseGate&) = delete;

  // A shell command that returns once the gate is open.
  std::string waiting_command() const;
  // Lets every waiting process go, and every one that comes after.
  void release();

 private:
  std::filesystem::path path_;
  UniqueFd writer_;
};

}  // namespace corvane::testing
