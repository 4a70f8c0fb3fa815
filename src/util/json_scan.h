#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A fast forward-only reader for the usual shape of outside JSON, with no tree. It takes the same
// texts as parse_json_strict but declines (and stays declined) on anything out of the ordinary: a
// syntax fault, a repeated key, a key with escapes, a number with a fraction or exponent or beyond
// 64 bits, nesting deeper than 64. A caller that meets a decline reads the text again with
// parse_json_strict, which gives the exact message or value.
class JsonScanner {
 public:
  enum class Kind { object, array, string, number, boolean, null };

  struct Integer {
    bool negative = false;
    std::int64_t signed_value = 0;     // when negative
    std::uint64_t unsigned_value = 0;  // when not
  };

  explicit JsonScanner(std::string_view text) : text_(text) {}

  bool declined() const { return declined_; }
  void decline() { declined_ = true; }

  // The kind of the next value; none once declined.
  std::optional<Kind> peek();

  // Containers: enter, then call next_key (objects) or next_element (arrays) until it gives
  // none / false, reading or skipping exactly one value after each. The end is consumed; check
  // declined() after the loop.
  bool enter_object();
  std::optional<std::string_view> next_key();
  bool enter_array();
  bool next_element();

  // A string's decoded text, valid until the next call on the scanner.
  std::optional<std::string_view> read_string();
  std::optional<Integer> read_integer();
  // A number written with a fraction or an exponent; declines on a plain integer and on a value
  // a double cannot hold.
  std::optional<double> read_double();
  std::optional<bool> read_bool();
  bool read_null();
  bool skip_value();

  // True when one whole value was read and only white space follows it.
  bool at_end();

 private:
  struct Frame {
    bool object = false;
    bool first = true;
    std::vector<std::string_view> keys;
    // One bit per key seen, by a small hash: the keys are searched only when the bit is taken.
    std::uint64_t key_bits = 0;
  };

  bool fail();
  void skip_white_space();
  bool take(char expected);
  bool take_literal(std::string_view literal);
  bool enter(bool object);
  bool read_hex4(char32_t& out);
  // Where the run of plain string text from `from` on ends; `wide` is set when it holds bytes
  // that are not ASCII.
  std::size_t plain_run_end(std::size_t from, bool& wide) const;
  // The raw bytes of a string without escapes, or the decoded text into scratch_.
  std::optional<std::string_view> scan_string(bool allow_escapes);

  std::string_view text_;
  std::size_t at_ = 0;
  bool declined_ = false;
  std::vector<Frame> frames_;  // kept for reuse; the first depth_ are open
  std::size_t depth_ = 0;
  std::string scratch_;
};

}  // namespace corvane
