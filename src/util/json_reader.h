// util/: self-contained pieces with no project includes (JSON, time, fds, processes); start here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

using Json = nlohmann::json;

struct JsonError {
  std::string message;
  // 1-based position of the fault in the input; 0 when the fault has no position (a type check).
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when there is a position.
  std::string to_string() const;
};

// The keys (and array indexes, in decimal) that lead from the document to one value.
using JsonPath = std::vector<std::string>;
// Where the reader stood just after each value it was asked to remember.
using JsonPositions = std::map<JsonPath, JsonError>;

// A message that quotes the input, cut to 200 characters.
std::string cut_quoted_message(std::string_view message);

// A key given more than once in one object: the object's place as JSON Pointer tokens from the
// root, and the key. The value read last is the one kept.
struct JsonDuplicateKey {
  std::vector<std::string> object_path;
  std::string key;
};

struct JsonParseOptions {
  std::size_t max_depth = 128;
  // Stop after the first value and ignore whatever follows it.
  bool allow_trailing_text = false;
  // Every message that quotes the input (a repeated key, a number out of range) passes through
  // this. Callers that show the message to someone pass one that redacts before it cuts.
  std::string (*quote)(std::string_view message) = &cut_quoted_message;
  // When given, filled with the end of every value nested at most `position_depth` deep (the
  // document itself is depth 0), as a JsonError without message.
  JsonPositions* positions = nullptr;
  std::size_t position_depth = 0;
  // When given and the reading fails, receives what was read before the fault.
  Json* partial = nullptr;
  // When set, a repeated key is recorded here instead of refusing the text, for readers that
  // refuse only the record that holds it.
  std::vector<JsonDuplicateKey>* duplicates = nullptr;
};

// Strict reading of outside JSON: one value, nothing but white space after it (a NUL byte is
// no end of the text), no repeated keys, nesting no deeper than `max_depth`, strings valid
// UTF-8. Integers stay integers (22 is not 22.0). Messages are the reader's own words, never the
// library's.
std::expected<Json, JsonError> parse_json_strict(std::string_view text, JsonParseOptions options = {});

// Field readers for stored records: unknown keys are simply never asked for; a missing required
// key, a null where a value is required or a wrong kind is an error naming the key.
class JsonFieldReader {
 public:
  // Fails unless `value` is an object.
  static std::expected<JsonFieldReader, JsonError> of(const Json& value);

  bool has(std::string_view key) const;
  const Json* find(std::string_view key) const;

  std::expected<std::string, JsonError> required_string(std::string_view key) const;
  std::expected<std::optional<std::string>, JsonError> optional_string(std::string_view key) const;
  std::expected<bool, JsonError> required_bool(std::string_view key) const;
  std::expected<std::optional<bool>, JsonError> optional_bool(std::string_view key) const;
  std::expected<std::int64_t, JsonError> required_i64(std::string_view key) const;
  std::expected<std::optional<std::int64_t>, JsonError> optional_i64(std::string_view key) const;
  std::expected<std::uint64_t, JsonError> required_u64(std::string_view key) const;
  std::expected<std::optional<std::uint64_t>, JsonError> optional_u64(std::string_view key) const;
  std::expected<std::uint32_t, JsonError> required_u32(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, JsonError> optional_u32(std::string_view key) const;
  // Doubles accept integers too (80 reads as 80.0).
  std::expected<double, JsonError> required_f64(std::string_view key) const;
  std::expected<std::optional<double>, JsonError> optional_f64(std::string_view key) const;
  std::expected<std::vector<std::string>, JsonError> required_string_list(std::string_view key) const;

 private:
  explicit JsonFieldReader(const Json& object) : object_(&object) {}
  std::expected<const Json*, JsonError> required(std::string_view key) const;
  const Json* object_;
};

// Value conversions with the kind rules above, for array elements and nested values.
std::expected<std::string, JsonError> json_as_string(const Json& value, std::string_view what);
std::expected<std::int64_t, JsonError> json_as_i64(const Json& value, std::string_view what);
std::expected<std::uint64_t, JsonError> json_as_u64(const Json& value, std::string_view what);
std::expected<std::uint32_t, JsonError> json_as_u32(const Json& value, std::string_view what);
std::expected<double, JsonError> json_as_f64(const Json& value, std::string_view what);
std::expected<bool, JsonError> json_as_bool(const Json& value, std::string_view what);

}  // namespace corvane
