/*
 * Reads a command's arguments into typed values and builds the replies that commands send back.
 * The readers look their key up through one private lookup and give either the value or a text
 * that names the key and the command. Command bodies hand such a text to reply_plain, which sends
 * it as a JSON string, while an AppError goes through reply_error and arrives as an object with a
 * kind and a redacted message.
 */
#include "commands/command_args.h"

#include "security/redaction.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

// Signed and unsigned numbers share one word, so an error text never shows how the parser stored
// an integer.
std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point number";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + json_kind(value) + ", expected " + std::string(expected);
}

}  // namespace

// A number 5 under `id` for get_server gives: invalid args `id` for command `get_server`: invalid
// type: integer, expected a string.
std::string CommandArgs::argument_error(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  // The pointer leads into args_, so it must not outlive this object. A key that holds null gives
  // a pointer to a null value, not nullptr, which lets text() tell "missing required key" from a
  // wrong type.
  return it == args_.end() ? nullptr : &*it;
}

std::expected<std::shared_ptr<AppState>, std::string> CommandArgs::state() const {
  // A call can arrive before the state is registered, so each command must be ready for this
  // failure.
  auto state = app_->state();
  if (!state) {
    return std::unexpected("state not registered for field `state` on command `" + command_ +
                           "`; the application has not finished starting");
  }
  return state;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(argument_error(key, "missing required key"));
  if (!value->is_string()) return std::unexpected(argument_error(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  const Json* value = find(key);
  // A missing key and an explicit null mean the same here; a value of another type is still an
  // error.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(argument_error(key, invalid_type(*value, "a string or null")));
  return std::optional<std::string>(value->get<std::string>());
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return std::unexpected(argument_error(key, invalid_type(*value, "a boolean or null")));
  return std::optional<bool>(value->get<bool>());
}

std::expected<std::optional<std::int64_t>, std::string> CommandArgs::optional_integer(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int64_t>{};
  const auto integer = json_as_i64(*value, key);
  if (!integer) return std::unexpected(argument_error(key, invalid_type(*value, "an i64 integer or null")));
  return std::optional<std::int64_t>(*integer);
}

std::expected<std::vector<std::string>, std::string> CommandArgs::text_list(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(argument_error(key, "missing required key"));
  if (!value->is_array()) return std::unexpected(argument_error(key, invalid_type(*value, "a list of strings")));
  std::vector<std::string> out;
  for (const Json& element : *value) {
    // One wrong element fails the whole list: ["a", 1] gives "invalid type: integer, expected a
    // string". An empty array is a valid, empty list.
    if (!element.is_string()) return std::unexpected(argument_error(key, invalid_type(element, "a string")));
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::string app_error_to_ipc_value(const AppError& error) {
  JsonWriter writer;
  writer.begin_object();
  write_string_field(writer, "kind", error_kind_word(error.kind));
  // Redaction happens at this single point, so a caller of reply_error passes the message as it
  // is.
  write_string_field(writer, "message", redact_text(error.message));
  writer.end_object();
  return writer.take();
}

// The text must already be JSON, as it is neither quoted nor escaped here.
CommandReply reply_value(std::string json) { return {true, std::move(json)}; }

CommandReply reply_error(const AppError& error) { return {false, app_error_to_ipc_value(error)}; }

CommandReply reply_plain(std::string_view text) {
  std::string json;
  // Quoting makes the plain text valid JSON.
  append_json_string(json, text);
  return {false, std::move(json)};
}

}  // namespace corvane
