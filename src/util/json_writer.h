#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Compact JSON writer: keys in the caller's order, no white space, doubles in their shortest
// round-trip form with a fraction or exponent, non-finite doubles as null. Text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes, so the output is always valid JSON.
class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the separating comma when needed, then the key and the colon.
  void key(std::string_view name);

  void string_value(std::string_view text);
  void i64_value(std::int64_t value);
  void u64_value(std::uint64_t value);
  void f64_value(double value);
  void bool_value(bool value);
  void null_value();
  // Already-encoded JSON text (a nested record written elsewhere).
  void raw_value(std::string_view json);

  // Room for this many bytes of output in all, for a caller that knows its size roughly.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> first_in_container_;
  bool after_key_ = false;
};

void append_json_string(std::string& out, std::string_view text);
// Appends JSON text with every character beyond ASCII as a \u escape (a surrogate pair beyond the
// Basic Multilingual Plane): the same values in text that a JavaScript engine keeps at one byte a
// character. Text that is not valid UTF-8 is appended as it is.
void append_json_as_ascii(std::string& out, std::string_view json);
// Shortest text that reads back to the same double, always with "." or an exponent; "null" when
// the value is not finite.
std::string format_json_double(double value);

void write_string_field(JsonWriter& w, std::string_view key, std::string_view value);
void write_opt_string_field(JsonWriter& w, std::string_view key, const std::optional<std::string>& value);
void write_i64_field(JsonWriter& w, std::string_view key, std::int64_t value);
void write_opt_i64_field(JsonWriter& w, std::string_view key, std::optional<std::int64_t> value);
void write_u64_field(JsonWriter& w, std::string_view key, std::uint64_t value);
void write_opt_u64_field(JsonWriter& w, std::string_view key, std::optional<std::uint64_t> value);
void write_f64_field(JsonWriter& w, std::string_view key, double value);
void write_opt_f64_field(JsonWriter& w, std::string_view key, std::optional<double> value);
void write_bool_field(JsonWriter& w, std::string_view key, bool value);
void write_opt_bool_field(JsonWriter& w, std::string_view key, std::optional<bool> value);
void write_null_field(JsonWriter& w, std::string_view key);
void write_raw_field(JsonWriter& w, std::string_view key, std::string_view json);
void write_string_list_field(JsonWriter& w, std::string_view key, std::span<const std::string> values);

}  // namespace corvane
