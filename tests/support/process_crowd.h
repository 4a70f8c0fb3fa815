#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/child_process.h"
#include "util/unique_fd.h"

namespace corvane::testing {

// `count` tiny processes named `name` (the kernel keeps 15 bytes) on this machine while the
// crowd lives; their process group is killed when it goes. Throws std::runtime_error when they
// cannot all be started.
class ProcessCrowd {
 public:
  ProcessCrowd(std::size_t count, const std::string& name);
  ~ProcessCrowd();
  ProcessCrowd(const ProcessCrowd&) = delete;
  ProcessCrowd& operator=(const ProcessCrowd&) = delete;

 private:
  void end() noexcept;

  std::optional<ChildProcess> leader_;
  UniqueFd input_;
};

}  // namespace corvane::testing
