#pragma once

#include <optional>
#include <string>

namespace corvane::testing {

// Sets or clears one environment variable for the life of the guard.
class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, std::optional<std::string> value);
  ~EnvironmentValue();
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace corvane::testing
