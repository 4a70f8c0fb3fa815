/*
 * Walks JSON text once from front to back and hands out keys and values as the caller asks for
 * them. The reads share one position, at_, which only moves forward, so nothing can be read twice.
 * Entering a container opens a frame, next_key and next_element use that frame to place commas and
 * spot repeated keys, and the closing bracket releases it. A fault goes through fail, whose flag
 * makes the later reads give nothing, so a caller may run a whole loop and check declined()
 * afterwards. Strings come back as views, into the input where possible and into scratch_ where
 * escapes had to be decoded.
 */
#include "util/json_scan.h"

#include <charconv>
#include <cstring>

#include "util/utf8.h"

namespace corvane {

namespace {

// Bounds the open frames and with them the recursion in skip_value: the 64th nested container is
// entered, the 65th declines.
constexpr std::size_t kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Multiplying kLowBits by a byte value repeats that byte in all eight places, which lets one
// operation compare eight characters.
constexpr std::uint64_t kLowBits = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any of eight bytes ends or breaks a plain run of string text: a quote, a backslash, a
// control character or a byte that is not ASCII.
bool breaks_plain_run(std::uint64_t bytes) {
  // Subtracting one sets the top bit of a zero byte (0x00 gives 0xFF), and ~word drops bytes whose
  // top bit was set already. A borrow can raise a false mark only above a real zero byte, so the
  // answer for the whole word is exact.
  const auto has_zero_byte = [](std::uint64_t word) { return ((word - kLowBits) & ~word & kHighBits) != 0; };
  // The same trick with 0x20: 0x1F wraps to 0xFF and is marked, 0x20 gives 0x00 and is not. Bytes
  // from 0x80 up are masked out here and caught by the top bit test below.
  const bool below_space = ((bytes - kLowBits * 0x20) & ~bytes & kHighBits) != 0;
  // XOR with a repeated character turns each match into a zero byte.
  return below_space || (bytes & kHighBits) != 0 || has_zero_byte(bytes ^ (kLowBits * '"')) ||
         has_zero_byte(bytes ^ (kLowBits * '\\'));
}

// Picks one of 64 bits from a key's length, first and last byte. "id" gives 2 * 7 + 105 + 300 =
// 419, so bit 35. Equal keys share a bit, but so do "name" and "nose", so a taken bit proves
// nothing until the keys are compared.
std::uint64_t key_bit(std::string_view key) {
  // front() and back() need at least one character, so the empty key, which JSON allows, gets a
  // fixed bit.
  if (key.empty()) return 1;
  const auto hash =
      key.size() * 7 + static_cast<unsigned char>(key.front()) + static_cast<unsigned char>(key.back()) * 3;
  return std::uint64_t{1} << (hash % 64);
}

}  // namespace

// Returns false so that callers can decline and leave in one statement. Nothing here clears the
// flag or moves at_ back.
bool JsonScanner::fail() {
  declined_ = true;
  return false;
}

void JsonScanner::skip_white_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++at_;
  }
}

bool JsonScanner::take(char expected) {
  skip_white_space();
  if (at_ >= text_.size() || text_[at_] != expected) return fail();
  ++at_;
  return true;
}

bool JsonScanner::take_literal(std::string_view literal) {
  skip_white_space();
  // at_ never passes the end of the text, so substr cannot throw; near the end it gives a shorter
  // piece that does not match. What follows the literal is not looked at: in "truex" the x is left
  // for the next read to reject.
  if (text_.substr(at_, literal.size()) != literal) return fail();
  at_ += literal.size();
  return true;
}

// Judges by the first character alone and consumes only white space, so the answer is a hint:
// "tall" is reported as boolean and "-" as number, and the read that follows declines.
std::optional<JsonScanner::Kind> JsonScanner::peek() {
  if (declined_) return std::nullopt;
  skip_white_space();
  if (at_ >= text_.size()) return fail(), std::nullopt;
  switch (text_[at_]) {
    case '{': return Kind::object;
    case '[': return Kind::array;
    case '"': return Kind::string;
    case 't':
    case 'f': return Kind::boolean;
    case 'n': return Kind::null;
    default: break;
  }
  if (text_[at_] == '-' || is_digit(text_[at_])) return Kind::number;
  fail();
  return std::nullopt;
}

bool JsonScanner::enter(bool object) {
  if (declined_ || !take(object ? '{' : '[')) return fail();
  if (depth_ >= kMaxDepth) return fail();
  // Closed frames stay in the vector, so a sibling container reuses the old frame and the capacity
  // of its key list. Depth grows by one at a time, hence one new frame is enough.
  if (frames_.size() <= depth_) frames_.emplace_back();
  Frame& frame = frames_[depth_++];
  frame.object = object;
  // A reused frame still holds the state of the container before it, so each field is set again.
  frame.first = true;
  frame.keys.clear();
  frame.key_bits = 0;
  return true;
}

bool JsonScanner::enter_object() { return enter(true); }
bool JsonScanner::enter_array() { return enter(false); }

// Steps over the comma, the key and its colon, leaving at_ before the value. An end of the object
// and a decline both give nullopt; only declined() tells them apart.
std::optional<std::string_view> JsonScanner::next_key() {
  if (declined_ || depth_ == 0 || !frames_[depth_ - 1].object) return fail(), std::nullopt;
  Frame& frame = frames_[depth_ - 1];
  skip_white_space();
  if (at_ < text_.size() && text_[at_] == '}' && frame.first) {
    ++at_;
    --depth_;
    return std::nullopt;
  }
  if (!frame.first) {
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      --depth_;
      return std::nullopt;
    }
    if (!take(',')) return std::nullopt;
  }
  frame.first = false;
  skip_white_space();
  // Without escapes the key is a view into the input and not into scratch_, so the views kept in
  // frame.keys stay good while values are decoded.
  const auto key = scan_string(false);
  if (!key) return std::nullopt;
  const std::uint64_t bit = key_bit(*key);
  // A clear bit proves the key is new, which spares most small objects the search. A set bit may
  // be a mere collision, so the full comparison decides.
  if ((frame.key_bits & bit) != 0) {
    for (const std::string_view seen : frame.keys) {
      if (seen == *key) return fail(), std::nullopt;
    }
  }
  frame.key_bits |= bit;
  frame.keys.push_back(*key);
  if (!take(':')) return std::nullopt;
  return key;
}

bool JsonScanner::next_element() {
  if (declined_ || depth_ == 0 || frames_[depth_ - 1].object) return fail();
  Frame& frame = frames_[depth_ - 1];
  skip_white_space();
  if (at_ < text_.size() && text_[at_] == ']') {
    ++at_;
    --depth_;
    return false;
  }
  // A trailing comma, as in "[1,]", is taken here and true is returned; the read of the missing
  // element then meets the bracket and declines.
  if (!frame.first && !take(',')) return false;
  frame.first = false;
  return true;
}

bool JsonScanner::read_hex4(char32_t& out) {
  // Since at_ is at most the text's size, the subtraction cannot wrap, and the loop needs no
  // further bounds check.
  if (text_.size() - at_ < 4) return fail();
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[at_++];
    out <<= 4;
    if (is_digit(c)) {
      out |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return fail();
    }
  }
  return true;
}

// `from` must not exceed the text's size, or the unsigned subtraction would wrap. `wide` is only
// ever set, so the caller starts it at false.
std::size_t JsonScanner::plain_run_end(std::size_t from, bool& wide) const {
  // Eight bytes at a time while the text is plain ASCII, as keys and most values are.
  while (text_.size() - from >= 8) {
    std::uint64_t bytes = 0;
    // memcpy reads the word at any alignment, and the test does not depend on byte order.
    std::memcpy(&bytes, text_.data() + from, sizeof bytes);
    // The word is known to hold a stopping or wide byte but not where, so the byte loop takes over
    // and finishes the run.
    if (breaks_plain_run(bytes)) break;
    from += 8;
  }
  while (from < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[from]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    wide |= c >= 0x80;
    ++from;
  }
  return from;
}

std::optional<std::string_view> JsonScanner::scan_string(bool allow_escapes) {
  if (at_ >= text_.size() || text_[at_] != '"') return fail(), std::nullopt;
  const std::size_t start = ++at_;
  bool wide = false;
  at_ = plain_run_end(at_, wide);
  // Past this check at_ stands on a quote or a backslash, the only other things that end a run.
  if (at_ >= text_.size() || static_cast<unsigned char>(text_[at_]) < 0x20) return fail(), std::nullopt;
  const std::string_view plain = text_.substr(start, at_ - start);
  if (wide && !is_valid_utf8(plain)) return fail(), std::nullopt;
  if (text_[at_] == '"') {
    ++at_;
    return plain;
  }
  if (!allow_escapes) return fail(), std::nullopt;

  // The decoded text is never longer than the rest of the input: one allocation for the lot.
  scratch_.reserve(plain.size() + (text_.size() - at_));
  scratch_.assign(plain);
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      ++at_;
      return std::string_view(scratch_);
    }
    if (c < 0x20) break;
    if (c != '\\') {
      const std::size_t run = at_;
      bool run_wide = false;
      at_ = plain_run_end(at_, run_wide);
      const std::string_view piece = text_.substr(run, at_ - run);
      // Each run can be checked by itself: it ends only at an ASCII byte, which never occurs
      // inside a multi-byte UTF-8 character.
      if (run_wide && !is_valid_utf8(piece)) break;
      scratch_.append(piece);
      continue;
    }
    if (++at_ >= text_.size()) break;
    const char escape = text_[at_++];
    switch (escape) {
      case '"': scratch_.push_back('"'); continue;
      case '\\': scratch_.push_back('\\'); continue;
      case '/': scratch_.push_back('/'); continue;
      case 'b': scratch_.push_back('\b'); continue;
      case 'f': scratch_.push_back('\f'); continue;
      case 'n': scratch_.push_back('\n'); continue;
      case 'r': scratch_.push_back('\r'); continue;
      case 't': scratch_.push_back('\t'); continue;
      // Leaves only the switch, to decode the four digits below; the other escapes continue the
      // loop. The later breaks leave the loop and reach the fail at the end.
      case 'u': break;
      default: return fail(), std::nullopt;
    }
    char32_t unit = 0;
    if (!read_hex4(unit)) return std::nullopt;
    // A low surrogate with no high one before it names no character.
    if (unit >= 0xDC00 && unit <= 0xDFFF) break;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      char32_t low = 0;
      if (text_.substr(at_, 2) != "\\u") break;
      at_ += 2;
      if (!read_hex4(low)) return std::nullopt;
      if (low < 0xDC00 || low > 0xDFFF) break;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, unit);
  }
  return fail(), std::nullopt;
}

std::optional<std::string_view> JsonScanner::read_string() {
  if (declined_) return std::nullopt;
  skip_white_space();
  return scan_string(true);
}

std::optional<JsonScanner::Integer> JsonScanner::read_integer() {
  if (declined_) return std::nullopt;
  skip_white_space();
  const std::size_t start = at_;
  Integer integer;
  if (at_ < text_.size() && text_[at_] == '-') {
    integer.negative = true;
    ++at_;
  }
  const std::size_t digits = at_;
  while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
  if (at_ == digits) return fail(), std::nullopt;
  // "01" is no number; what follows a "0" is seen as a fault by the next read.
  if (text_[digits] == '0' && at_ - digits > 1) return fail(), std::nullopt;
  if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return fail(), std::nullopt;
  const char* first = text_.data() + start;
  const char* last = text_.data() + at_;
  // The sign picks the type, so the range runs from -9223372036854775808 to 18446744073709551615.
  // Beyond it from_chars reports an error and the scanner declines.
  const auto parsed = integer.negative ? std::from_chars(first, last, integer.signed_value)
                                       : std::from_chars(first, last, integer.unsigned_value);
  if (parsed.ec != std::errc() || parsed.ptr != last) return fail(), std::nullopt;
  return integer;
}

std::optional<double> JsonScanner::read_double() {
  if (declined_) return std::nullopt;
  skip_white_space();
  const std::size_t start = at_;
  // Moves at_ over a run of digits and returns its length, so zero means a required digit is
  // missing, as in "1." or "1e+".
  const auto digits = [this] {
    const std::size_t first = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ - first;
  };
  if (at_ < text_.size() && text_[at_] == '-') ++at_;
  const std::size_t whole = at_;
  const std::size_t whole_digits = digits();
  if (whole_digits == 0 || (text_[whole] == '0' && whole_digits > 1)) return fail(), std::nullopt;
  bool fraction_or_exponent = false;
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (digits() == 0) return fail(), std::nullopt;
    fraction_or_exponent = true;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (digits() == 0) return fail(), std::nullopt;
    fraction_or_exponent = true;
  }
  // The decline sticks, so a caller cannot try read_double first and fall back to read_integer.
  if (!fraction_or_exponent) return fail(), std::nullopt;
  // The grammar is checked above, so from_chars sees only JSON's own number syntax.
  double value = 0;
  const char* last = text_.data() + at_;
  const auto parsed = std::from_chars(text_.data() + start, last, value);
  if (parsed.ec != std::errc() || parsed.ptr != last) return fail(), std::nullopt;
  return value;
}

std::optional<bool> JsonScanner::read_bool() {
  if (declined_) return std::nullopt;
  skip_white_space();
  if (at_ < text_.size() && text_[at_] == 't') return take_literal("true") ? std::optional(true) : std::nullopt;
  return take_literal("false") ? std::optional(false) : std::nullopt;
}

bool JsonScanner::read_null() { return !declined_ && take_literal("null"); }

bool JsonScanner::skip_value() {
  const auto kind = peek();
  if (!kind) return false;
  switch (*kind) {
    case Kind::object:
      if (!enter_object()) return false;
      // The loop also stops on a decline, so the flag decides whether the object really closed.
      while (next_key()) {
        if (!skip_value()) return false;
      }
      return !declined_;
    case Kind::array:
      if (!enter_array()) return false;
      while (next_element()) {
        if (!skip_value()) return false;
      }
      return !declined_;
    case Kind::string: return read_string().has_value();
    case Kind::number: return read_integer().has_value();
    case Kind::boolean: return read_bool().has_value();
    case Kind::null: return read_null();
  }
  return fail();
}

// Text after the value declines, while a container still open gives false without a decline.
bool JsonScanner::at_end() {
  if (declined_ || depth_ != 0) return false;
  skip_white_space();
  return at_ == text_.size() || fail();
}

}  // namespace corvane
