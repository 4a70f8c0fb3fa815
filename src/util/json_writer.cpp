/*
 * Builds JSON text by appending to one string, with separators worked out from a small amount of
 * state. Each key and value first passes through before_value, which uses a stack of flags, one
 * for each open container, and a flag for a key still waiting for its value. Calls must therefore
 * nest properly, and in an object each key must be followed by one value. Strings and doubles are
 * encoded by free functions that append to any string, and the field helpers at the end pair a key
 * with its value.
 */
#include "util/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/utf8.h"

namespace corvane {

namespace {
// Declared ahead because f64_value calls it before its definition further down.
void append_json_double(std::string& out, double value);
}  // namespace

// Puts the comma in front of an item and not after it, so closing a container never has to remove
// one. A value after a key gets none, as the key already took it: in {"a":1,"b":2} the comma comes
// from the key "b". At the top level the stack is empty and nothing is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_in_container_.empty()) {
    if (!first_in_container_.back()) out_.push_back(',');
    first_in_container_.back() = false;
  }
}

void JsonWriter::begin_object() {
  // Must run before the push, so that it updates the flag of the enclosing container and not that
  // of the new one.
  before_value();
  out_.push_back('{');
  first_in_container_.push_back(true);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  // Needs a matching begin, as pop_back on an empty vector is undefined. The enclosing container's
  // flag was cleared at the begin, so the next item there gets its comma.
  first_in_container_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_in_container_.push_back(true);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  first_in_container_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.push_back(':');
  // Set after before_value, which would otherwise take the key itself for the awaited value and
  // leave out the comma.
  after_key_ = true;
}

void JsonWriter::string_value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::i64_value(std::int64_t value) {
  before_value();
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars always has room
  // and its error code needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::u64_value(std::uint64_t value) {
  before_value();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void JsonWriter::f64_value(double value) {
  before_value();
  append_json_double(out_, value);
}

void JsonWriter::bool_value(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null_value() {
  before_value();
  out_.append("null");
}

// Handles only the separator. The text goes in as it stands, so it must be one complete JSON
// value.
void JsonWriter::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Plain ASCII without quotes, backslashes or control characters, as keys and most values are,
  // goes out in one piece, checked in one pass.
  if (std::ranges::all_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
      })) {
    // The old length is kept as an offset because resize may move the buffer. Text "ab" grows the
    // output by four bytes, two of them quotes; empty text passes the test above and becomes "".
    const std::size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* quoted = out.data() + at;
    quoted[0] = '"';
    std::copy(text.begin(), text.end(), quoted + 1);
    quoted[text.size() + 1] = '"';
    return;
  }
  const std::string valid = is_valid_utf8(text) ? std::string() : to_valid_utf8(text);
  // An empty `valid` means the text needed no repair, since empty text is already handled above.
  // `source` may view `valid`, which must therefore live until the end of the function.
  const std::string_view source = valid.empty() ? text : std::string_view(valid);
  out.push_back('"');
  // Copy runs that need no escape in one piece; most text is such a run.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto byte = static_cast<unsigned char>(source[i]);
    // Bytes from 0x80 up pass unescaped, as JSON allows UTF-8 in strings.
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // Flushes the run before the escape, then starts the next one after the escaped byte. For a"b
    // this writes a, then \", and leaves b for the append after the loop.
    out.append(source.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
  }
  out.append(source.substr(run_start));
  out.push_back('"');
}

void append_json_as_ascii(std::string& out, std::string_view json) {
  const auto beyond_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  // In valid JSON such characters stand only inside strings, where an escape means the same.
  if (std::ranges::none_of(json, beyond_ascii) || !is_valid_utf8(json)) {
    out.append(json);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const auto append_unit = [&](char32_t unit) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0x0F]);
  };
  std::size_t i = 0;
  while (i < json.size()) {
    const auto run_end = std::find_if(json.begin() + static_cast<std::ptrdiff_t>(i), json.end(), beyond_ascii);
    const auto run = static_cast<std::size_t>(run_end - json.begin()) - i;
    out.append(json.substr(i, run));
    i += run;
    if (i == json.size()) break;
    // The run stopped at the first byte of a character. Nothing else in the loop moves past that
    // character, so it relies on this call to advance i.
    const char32_t code_point = decode_utf8_at(json, i);
    if (code_point < 0x10000) {
      append_unit(code_point);
    } else {
      // Splits the 20 bits above 0x10000 in two: U+1F600 leaves 0xF600, whose upper ten bits give
      // D83D and lower ten DE00. This reverses the sum in JsonScanner::scan_string.
      const char32_t above = code_point - 0x10000;
      append_unit(0xD800 + (above >> 10));
      append_unit(0xDC00 + (above & 0x3FF));
    }
  }
}

namespace {

// Written straight into the output: a list writes doubles by the ten thousand.
void append_json_double(std::string& out, double value) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (value == 0.0) {
    // -0.0 compares equal to 0.0, so only signbit can keep the sign.
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }

  // Shortest round-trip digits and their decimal exponent, laid out the way a JSON reader
  // expects a float: 80.0, 0.25, 0.000123, 1e21, 1.5e-7.
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  char digit_buffer[24];
  std::size_t length = 0;
  // Drops the point, leaving bare digits to be laid out anew: 123.5 arrives as 1.235e+02 and gives
  // digits 1235 and exponent 2. A double needs at most 17 digits, so the buffer suffices.
  for (const char c : text.substr(0, e_at)) {
    if (c != '.') digit_buffer[length++] = c;
  }
  const std::string_view digits(digit_buffer, length);
  std::string_view exponent_text = text.substr(e_at + 1);
  // from_chars accepts a minus sign but not a plus.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int digit_count = static_cast<int>(length);
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk

  // Whole numbers: 80 has digits 8 and kk 2, so one zero is added before ".0". The limit of 16
  // lets 1e15 be written out, while 1e16 has kk 17 and keeps its exponent.
  if (digit_count <= kk && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - digit_count), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    // Here there are more digits than kk, so something always follows the point: 1235 with kk 3
    // gives 123.5.
    out.append(digits.substr(0, static_cast<std::size_t>(kk)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(kk)));
  } else if (-5 < kk && kk <= 0) {
    // 0.000123 has digits 123 and kk -3, hence three zeros after the point. The smallest kk here
    // is -4, as for 0.00001; 0.000001 goes to the exponent form.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    out.push_back(digits.front());
    // A lone digit needs no point, since the exponent already marks it as a float: 1e21.
    if (digit_count > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    char exponent_buffer[8];
    // kk - 1 is the original exponent, now without plus sign or padding: 1.5e-07 becomes 1.5e-7.
    const auto written = std::to_chars(exponent_buffer, exponent_buffer + sizeof exponent_buffer, kk - 1);
    out.append(exponent_buffer, written.ptr);
  }
}

}  // namespace

std::string format_json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

void write_string_field(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string_value(value);
}

// A missing value still writes its key, with null, so a reader finds the field either way. The
// other optional helpers do the same.
void write_opt_string_field(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value)
    w.string_value(*value);
  else
    w.null_value();
}

void write_i64_field(JsonWriter& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.i64_value(value);
}

void write_opt_i64_field(JsonWriter& w, std::string_view key, std::optional<std::int64_t> value) {
  w.key(key);
  if (value)
    w.i64_value(*value);
  else
    w.null_value();
}

void write_u64_field(JsonWriter& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64_value(value);
}

void write_opt_u64_field(JsonWriter& w, std::string_view key, std::optional<std::uint64_t> value) {
  w.key(key);
  if (value)
    w.u64_value(*value);
  else
    w.null_value();
}

void write_f64_field(JsonWriter& w, std::string_view key, double value) {
  w.key(key);
  w.f64_value(value);
}

void write_opt_f64_field(JsonWriter& w, std::string_view key, std::optional<double> value) {
  w.key(key);
  if (value)
    w.f64_value(*value);
  else
    w.null_value();
}

void write_bool_field(JsonWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.bool_value(value);
}

void write_opt_bool_field(JsonWriter& w, std::string_view key, std::optional<bool> value) {
  w.key(key);
  if (value)
    w.bool_value(*value);
  else
    w.null_value();
}

void write_null_field(JsonWriter& w, std::string_view key) {
  w.key(key);
  w.null_value();
}

void write_raw_field(JsonWriter& w, std::string_view key, std::string_view json) {
  w.key(key);
  w.raw_value(json);
}

// begin_array uses up the pending key, after which the elements get their commas from the array's
// own flag. An empty span gives [].
void write_string_list_field(JsonWriter& w, std::string_view key, std::span<const std::string> values) {
  w.key(key);
  w.begin_array();
  for (const auto& value : values) w.string_value(value);
  w.end_array();
}

}  // namespace corvane
