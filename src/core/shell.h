#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "util/try.h"

namespace corvane {

// How a command's reply reaches the page: `ok` with the result's JSON text, or not `ok` with the
// error's JSON text (the error object, or a JSON string for the shell's own plain-text errors).
struct CommandReply {
  bool ok = false;
  std::string json;
};
// A failed reply is a command's whole answer, so CVN_TRY hands one on as the command's result.
template <>
inline constexpr bool is_whole_failure<CommandReply> = true;

// Takes the leading parts of a long array reply while the command still works on the rest. Each
// part is a JSON array; its elements come before those of every later part and of the reply.
using ReplyPartFn = std::function<void(std::string)>;

// What the core asks of the program's front door (the desktop window or the headless driver).
class Shell {
 public:
  virtual ~Shell() = default;

  // Hands an event to every page; never waits for the pages. An error text when it cannot.
  virtual std::expected<void, std::string> emit_event(std::string_view name, std::string payload_json) = 0;
  // Opens a link in the user's default browser.
  virtual std::expected<void, std::string> open_link(std::string_view url) = 0;
};

}  // namespace corvane
