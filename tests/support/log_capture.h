#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/logging.h"

namespace corvane::testing {

// Collects every log event while it lives, whatever the filter.
class LogCapture {
 public:
  LogCapture();

  std::vector<LogRecord> records() const;
  // Events with this target and message.
  std::vector<LogRecord> find(const std::string& target, const std::string& message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  ScopedLogObserver observer_;
};

}  // namespace corvane::testing
