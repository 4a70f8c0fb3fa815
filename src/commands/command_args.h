#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "core/error.h"
#include "core/shell.h"
#include "util/json_reader.h"

namespace corvane {

struct AppState;

// One call as a command body sees it: the name, the argument object, the application.
// Readers fail with the shell's plain-text argument error; those texts are not AppErrors.
class CommandArgs {
 public:
  CommandArgs(std::shared_ptr<AppHandle> app, std::string_view command, Json args, ReplyPartFn parts = {},
              std::uint64_t page = 0)
      : app_(std::move(app)), command_(command), args_(std::move(args)), parts_(std::move(parts)), page_(page) {}

  std::string_view command() const { return command_; }
  // Where an array reply may send its leading parts; empty when the caller takes only the whole.
  const ReplyPartFn& reply_parts() const { return parts_; }
  const std::shared_ptr<AppHandle>& app() const { return app_; }
  // The page the call came from (AppHandle::page on its arrival).
  std::uint64_t page() const { return page_; }

  std::expected<std::shared_ptr<AppState>, std::string> state() const;
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
  std::expected<std::optional<std::int64_t>, std::string> optional_integer(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // A record read by its own reader; the reader's error text becomes the argument error.
  template <typename Reader>
  auto record(std::string_view key, Reader&& reader) const
      -> std::expected<typename decltype(reader(std::declval<const Json&>()))::value_type, std::string> {
    const Json* value = find(key);
    if (!value) return std::unexpected(argument_error(key, "missing required key"));
    auto read = reader(*value);
    if (!read) return std::unexpected(argument_error(key, read.error()));
    return std::move(*read);
  }

  std::string argument_error(std::string_view key, std::string_view reason) const;

 private:
  const Json* find(std::string_view key) const;

  std::shared_ptr<AppHandle> app_;
  std::string command_;
  Json args_;
  ReplyPartFn parts_;
  std::uint64_t page_ = 0;
};

// The JSON text a failed command sends: {"kind":word,"message":redacted}.
std::string app_error_to_ipc_value(const AppError& error);

CommandReply reply_value(std::string json);
CommandReply reply_error(const AppError& error);
// The shell's own plain-text failures, sent as a JSON string.
CommandReply reply_plain(std::string_view text);

}  // namespace corvane
