#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace corvane {

struct StackThreadError {
  enum class Kind { not_started, failed };
  Kind kind;
  std::string message;  // the system's error, or what the work threw
};

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it to end. The name is
// cut to the 15 characters a thread name can hold.
std::expected<void, StackThreadError> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                                               std::function<void()> work);

}  // namespace corvane
