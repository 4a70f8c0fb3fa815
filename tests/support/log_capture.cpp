/*
 * Copies each log record the observer delivers into a list under a mutex, and hands out copies of
 * that list.
 */
#include "support/log_capture.h"

namespace corvane::testing {

// observer_ is declared last, so the mutex and list exist before it can deliver and outlive it.
LogCapture::LogCapture()
    : observer_([this](const LogRecord& record) {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
      }) {}

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<LogRecord> LogCapture::find(const std::string& target, const std::string& message) const {
  std::lock_guard lock(mutex_);
  std::vector<LogRecord> out;
  for (const auto& record : records_) {
    if (record.target == target && record.message == message) out.push_back(record);
  }
  return out;
}

}  // namespace corvane::testing
