/*
 * Cuts probe output into lines and tokens and reads numbers from them. next_line and next_token
 * are cursors that advance with each call, and the split functions merely collect what they
 * return. Lines, tokens and trimmed texts are views into the caller's text, which must outlive
 * them. The number readers take the whole text or return nothing, and the saturating helpers stop
 * at the top of the range where plain arithmetic would wrap.
 */
#include "health/collector/collector_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace corvane {

namespace {

// Byte length of the White_Space character that starts at `at`, or 0. Matches the UTF-8 forms
// byte by byte, so invalid input is never decoded.
std::size_t multibyte_white_space_length(std::string_view text, std::size_t at) {
  // A read past the end gives 0, which matches none of the bytes tested below, so a character cut
  // off at the end of the text does not count as white space.
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
  const unsigned char lead = byte(0);
  if (lead == 0xC2) return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
  if (lead == 0xE1) return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;
  if (lead == 0xE2) {
    const unsigned char second = byte(1);
    const unsigned char third = byte(2);
    // The range covers U+2000 to U+200A. U+200B, one byte value further, is not White_Space and
    // stays part of a token.
    if (second == 0x80 && ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
      return 3;
    }
    if (second == 0x81 && third == 0x9F) return 3;
    return 0;
  }
  if (lead == 0xE3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;
  return 0;
}

inline std::size_t white_space_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return (lead == ' ' || (lead >= 0x09 && lead <= 0x0D)) ? 1 : 0;
  return multibyte_white_space_length(text, at);
}

// Byte length of a White_Space character that ends just before `end`, or 0.
std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    // The length must match exactly, so that the character ends at `end` and does not reach beyond
    // it. For E2 80 A8, lengths 1 and 2 start on continuation bytes and give 0; length 3 matches.
    if (white_space_length(text, end - length) == length) return length;
  }
  return 0;
}

// Plain decimal digits, the usual case of every counter read: a loop that needs no overflow
// check for the first 19 digits.
template <typename T>
std::optional<T> parse_digits(std::string_view digits) {
  static_assert(std::is_unsigned_v<T>);
  std::uint64_t value = 0;
  std::size_t at = 0;
  // Nineteen nines are below 2^64, so the sum cannot overflow here. From the twentieth digit on it
  // can: 18446744073709551615 still passes, and one more is refused by the checked addition.
  for (const std::size_t safe = std::min<std::size_t>(digits.size(), 19); at < safe; ++at) {
    // Unsigned subtraction wraps for characters below "0", so one comparison refuses those as well
    // as the ones above "9".
    const unsigned digit = static_cast<unsigned char>(digits[at]) - unsigned{'0'};
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  for (; at < digits.size(); ++at) {
    const unsigned digit = static_cast<unsigned char>(digits[at]) - unsigned{'0'};
    if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

template <typename T>
std::optional<T> parse_integer(std::string_view text, bool allow_minus) {
  // One leading "+" is allowed. A "-" is left in place and fails as a non-digit, so even "-0" is
  // refused.
  if constexpr (std::is_unsigned_v<T>) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    return parse_digits<T>(text);
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) digits.remove_prefix(1);
  // Requires a digit right behind the sign. Without this, "+-5" would lose its plus and be read as
  // -5.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  // from_chars takes a "-" itself (so the most negative value stays in range) but never a "+".
  const char* first = (!text.empty() && text.front() == '-') ? text.data() : digits.data();
  T value{};
  const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Line ends are not part of the line, and one carriage return before them goes too: "a\r\n\nb"
// gives "a", an empty line and "b". A final line feed does not start another line, and a last line
// without one is still returned.
bool next_line(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const std::size_t end = rest.find('\n');
  line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// An empty result means that no token is left, which is what ends the loop in split_tokens. Start
// with `at` at 0 and pass it on unchanged between calls.
std::string_view next_token(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    const std::size_t space = white_space_length(text, at);
    if (space == 0) break;
    at += space;
  }
  const std::size_t start = at;
  while (at < text.size() && white_space_length(text, at) == 0) ++at;
  return text.substr(start, at - start);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line; next_line(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  for (std::string_view token = next_token(text, at); !token.empty(); token = next_token(text, at)) {
    tokens.push_back(token);
  }
  return tokens;
}

std::string_view first_token(std::string_view text) {
  std::size_t at = 0;
  return next_token(text, at);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t space = white_space_length(text, begin);
    if (space == 0) break;
    begin += space;
  }
  std::size_t end = text.size();
  // Bounded by `begin`, so text made up of white space alone gives an empty view and the end never
  // passes the start.
  while (end > begin) {
    const std::size_t space = white_space_length_before(text, end);
    if (space == 0) break;
    end -= space;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::optional<std::uint64_t> parse_unsigned(std::string_view text) { return parse_integer<std::uint64_t>(text, false); }

std::optional<std::uint32_t> parse_unsigned32(std::string_view text) {
  return parse_integer<std::uint32_t>(text, false);
}

std::optional<std::int64_t> parse_signed(std::string_view text) { return parse_integer<std::int64_t>(text, true); }

// from_chars reads "-" but not "+", so a plus is removed first and a second sign refused. Trailing
// characters and values out of range give nothing, while "inf" and "nan" are accepted, so a result
// need not be finite.
std::optional<double> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Halves go away from zero: 0.125 becomes 12.5, then 13, then 0.13.
double round_two_decimals(double value) { return std::round(value * 100.0) / 100.0; }

// Overflow gives the largest value: 2^40 times 2^30 would wrap to 0 and make a huge size look
// empty.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
  return sum;
}

}  // namespace corvane
