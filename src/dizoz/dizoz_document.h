#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace corvane {

// One JSON value from Dizoz with the keys it repeated. The strict reader would refuse the whole
// text; here only the record that holds a repeated member becomes unreadable.
struct DizozDocument {
  Json value;
  std::vector<JsonDuplicateKey> duplicates;
};

// One value and nothing after it; repeated keys recorded, not refused.
std::expected<DizozDocument, JsonError> parse_dizoz_document(std::string_view text);

// The repeated keys below `prefix`, with their paths made relative to it.
std::vector<JsonDuplicateKey> duplicates_below(std::span<const JsonDuplicateKey> duplicates,
                                               std::span<const std::string> prefix);
// The first key repeated directly in the object at `path`, if any.
std::optional<std::string> repeated_key_at(std::span<const JsonDuplicateKey> duplicates,
                                           std::span<const std::string> path);

// "invalid type: string \"x\", expected {expected}" and the like, for a value of the wrong kind.
std::string invalid_type_message(const Json& value, std::string_view expected);

// A value as the lenient readings see it: null, a list or an object is none to every reading.
struct LenientValue {
  enum class Kind { none, text, signed_integer, unsigned_integer, floating, boolean };
  Kind kind = Kind::none;
  std::string text;  // a text; for a floating point number, its JSON form
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  bool boolean = false;
};
LenientValue lenient_value(const Json* value);

// Readings that never fail: a value they cannot use is none.
std::optional<std::string> lenient_string(LenientValue value);
std::optional<std::int64_t> lenient_i64(const LenientValue& value);
std::optional<bool> lenient_bool(const LenientValue& value);
std::optional<std::string> read_lenient_string(const Json* value);
std::optional<std::int64_t> read_lenient_i64(const Json* value);
std::optional<bool> read_lenient_bool(const Json* value);

// A decimal integer with an optional sign that fits in 64 bits, nothing around it.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);

}  // namespace corvane
