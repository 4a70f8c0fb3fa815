/*
 * Swaps one environment variable for as long as a guard lives, then restores the earlier value or
 * its absence.
 */
#include "support/environment_value.h"

#include <cstdlib>

namespace corvane::testing {

EnvironmentValue::EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name) {
  // Copied, because the setenv below may invalidate what getenv returned.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

EnvironmentValue::~EnvironmentValue() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

}  // namespace corvane::testing
