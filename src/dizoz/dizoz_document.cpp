/*
 * Reads Dizoz JSON leniently: repeated keys are listed beside the value instead of failing the
 * parse, and scalars of an unexpected type are converted where possible. parse_dizoz_document
 * yields the value and its repeats, which duplicates_below narrows to one part of the value and
 * repeated_key_at looks up for a single object. Scalars take two steps: lenient_value sorts a JSON
 * value into a LenientValue, then a reading interprets it; the read_ functions chain both.
 */
#include "dizoz/dizoz_document.h"

#include <algorithm>
#include <limits>

#include "util/try.h"
#include "util/utf8.h"

namespace corvane {

std::expected<DizozDocument, JsonError> parse_dizoz_document(std::string_view text) {
  DizozDocument document;
  JsonParseOptions options;
  // The reader fills the list of the document being built; on a parse error that list is dropped
  // with the local document.
  options.duplicates = &document.duplicates;
  document.value = CVN_TRY(parse_json_strict(text, options));
  return document;
}

std::vector<JsonDuplicateKey> duplicates_below(std::span<const JsonDuplicateKey> duplicates,
                                               std::span<const std::string> prefix) {
  std::vector<JsonDuplicateKey> below;
  for (const auto& duplicate : duplicates) {
    const auto& path = duplicate.object_path;
    // The size test comes first because std::equal reads as many elements of `path` as `prefix`
    // has. With prefix {a, b}, path {a, b, c} is kept as {c}, {a, b} as an empty path, and {a} is
    // skipped.
    if (path.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), path.begin())) continue;
    below.push_back({std::vector<std::string>(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end()),
                     duplicate.key});
  }
  return below;
}

std::optional<std::string> repeated_key_at(std::span<const JsonDuplicateKey> duplicates,
                                           std::span<const std::string> path) {
  for (const auto& duplicate : duplicates) {
    // The whole path must match, so a key repeated in a nested object does not count.
    if (std::ranges::equal(duplicate.object_path, path)) return duplicate.key;
  }
  return std::nullopt;
}

std::string invalid_type_message(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = "boolean `" + value.dump() + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::array: found = "sequence"; break;
    default: found = "map"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value.
  std::int64_t result = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. For digit 8 the bound is
    // -922337203685477580, which still leads exactly to the minimum; for digit 9 it is
    // -922337203685477579, so the same prefix is refused.
    if (result < (kMin + digit) / 10) return std::nullopt;
    result = result * 10 - digit;
  }
  if (negative) return result;
  // Without a minus sign, 9223372036854775808 also ends at the minimum, and negating that would
  // overflow.
  if (result == kMin) return std::nullopt;
  return -result;
}

LenientValue lenient_value(const Json* value) {
  LenientValue lenient;
  if (!value) return lenient;
  switch (value->type()) {
    case Json::value_t::string:
      lenient.kind = LenientValue::Kind::text;
      lenient.text = value->get<std::string>();
      break;
    case Json::value_t::number_integer:
      lenient.kind = LenientValue::Kind::signed_integer;
      lenient.signed_value = value->get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      lenient.kind = LenientValue::Kind::unsigned_integer;
      lenient.unsigned_value = value->get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      lenient.kind = LenientValue::Kind::floating;
      lenient.text = value->dump();
      break;
    case Json::value_t::boolean:
      lenient.kind = LenientValue::Kind::boolean;
      lenient.boolean = value->get<bool>();
      break;
    default: break;
  }
  return lenient;
}

// Taken by value so that the text can be moved out rather than copied.
std::optional<std::string> lenient_string(LenientValue value) {
  switch (value.kind) {
    case LenientValue::Kind::text:
    case LenientValue::Kind::floating: return std::move(value.text);
    case LenientValue::Kind::signed_integer: return std::to_string(value.signed_value);
    case LenientValue::Kind::unsigned_integer: return std::to_string(value.unsigned_value);
    case LenientValue::Kind::boolean: return value.boolean ? "true" : "false";
    case LenientValue::Kind::none: break;
  }
  return std::nullopt;
}

namespace {

// An unsigned number above the signed maximum gives none instead of wrapping to a negative one.
// Floating point numbers and booleans give none too, so 3.0 is not read as 3.
std::optional<std::int64_t> integer_value(const LenientValue& value) {
  if (value.kind == LenientValue::Kind::signed_integer) return value.signed_value;
  if (value.kind == LenientValue::Kind::unsigned_integer &&
      value.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.unsigned_value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> lenient_i64(const LenientValue& value) {
  if (value.kind == LenientValue::Kind::text) return parse_decimal_i64(trim_unicode_white_space(value.text));
  return integer_value(value);
}

// Text must match one of the listed words in any ASCII case, and is not trimmed: "YES" is true, "
// yes" is none. The number 2 is true, but the text "2" is none.
std::optional<bool> lenient_bool(const LenientValue& value) {
  if (value.kind == LenientValue::Kind::boolean) return value.boolean;
  if (value.kind == LenientValue::Kind::text) {
    const std::string lower = ascii_to_lower(value.text);
    if (lower == "1" || lower == "yes" || lower == "true") return true;
    if (lower == "0" || lower == "no" || lower == "false") return false;
    return std::nullopt;
  }
  if (const auto integer = integer_value(value)) return *integer != 0;
  return std::nullopt;
}

std::optional<std::string> read_lenient_string(const Json* value) { return lenient_string(lenient_value(value)); }
std::optional<std::int64_t> read_lenient_i64(const Json* value) { return lenient_i64(lenient_value(value)); }
std::optional<bool> read_lenient_bool(const Json* value) { return lenient_bool(lenient_value(value)); }

}  // namespace corvane
