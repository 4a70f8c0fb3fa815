#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/shell.h"

namespace corvane::testing {

// A shell that takes every event and link and shows nothing.
class NullShell : public Shell {
 public:
  std::expected<void, std::string> emit_event(std::string_view, std::string) override { return {}; }
  std::expected<void, std::string> open_link(std::string_view) override { return {}; }
};

}  // namespace corvane::testing
