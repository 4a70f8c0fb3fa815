/*
 * Cuts a byte stream that arrives in arbitrary chunks into lines of bounded length and hands each
 * to a callback. While a line is collected, its bytes also run through an incremental UTF-8 check,
 * so the costlier repair is done only for lines that fail it. Both states survive between calls to
 * feed and are cleared after each line; finish must be called at the end of output to get a last
 * line without a line feed.
 */
#include "health/live/live_line_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace corvane {

// pending_ counts the continuation bytes still due, and low_ and high_ bound the next one. These
// survive the call, so a character may be split between chunks: E2 leaves two due, 82 one, AC
// none.
bool Utf8StreamCheck::feed(std::string_view bytes) {
  std::size_t at = 0;
  while (valid_ && at < bytes.size()) {
    if (pending_ == 0) {
      // ASCII runs are the common case: eight bytes at a time while no high bit is set.
      constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
      for (std::uint64_t word = 0; bytes.size() - at >= sizeof word; at += sizeof word) {
        // Copied because the text may not be aligned for a 64-bit read. On a high bit `at` stays
        // put, and the byte loop below finds the exact position.
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if ((word & kHighBits) != 0) break;
      }
      while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
      if (at == bytes.size()) break;
      const auto lead = static_cast<unsigned char>(bytes[at++]);
      low_ = 0x80;
      high_ = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        pending_ = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        pending_ = 2;
        if (lead == 0xE0) low_ = 0xA0;   // no overlong forms
        if (lead == 0xED) high_ = 0x9F;  // no surrogates
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        pending_ = 3;
        if (lead == 0xF0) low_ = 0x90;
        if (lead == 0xF4) high_ = 0x8F;  // nothing above U+10FFFF
      } else {
        // Stray continuation bytes, C0 and C1, and everything from F5 up cannot start a character.
        valid_ = false;
      }
      continue;
    }
    const auto next = static_cast<unsigned char>(bytes[at++]);
    if (next < low_ || next > high_) {
      valid_ = false;
      break;
    }
    --pending_;
    // Only the byte right after the lead has a narrowed range; later ones take the full 80 to BF.
    low_ = 0x80;
    high_ = 0xBF;
  }
  return valid_;
}

bool LiveLineReader::feed(std::string_view bytes, const LineHandler& on_line) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (!overlong_) {
      // Its verdict is read once the line ends, through complete().
      (void)utf8_.feed(piece);
      // The extra byte leaves room for a carriage return that deliver removes. With a limit of 4,
      // "abcd\r" is kept whole and passes as text, while "abcde" is also kept but found too long.
      // line_ never exceeds the limit plus one, so the subtraction cannot wrap.
      const std::size_t room = max_line_bytes_ + 1 - line_.size();
      line_.append(piece.substr(0, std::min(room, piece.size())));
      overlong_ = piece.size() > room;
    }
    if (end == std::string_view::npos) return true;
    // When the handler asks to stop, the rest of this chunk is dropped.
    if (!deliver(on_line)) return false;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

bool LiveLineReader::finish(const LineHandler& on_line) {
  // Output that ended with a line feed must not produce an extra empty line.
  if (line_.empty() && !overlong_) return true;
  return deliver(on_line);
}

// The handler's view points into line_ or repaired_, so it must be copied to outlive the call. The
// state is cleared even when the handler asks to stop.
bool LiveLineReader::deliver(const LineHandler& on_line) {
  std::string_view line = line_;
  if (!overlong_ && line.ends_with('\r')) line.remove_suffix(1);
  const LineKind kind = overlong_ || line.size() > max_line_bytes_ ? LineKind::too_long : LineKind::text;
  // Also catches a character cut off by the end of the line, which feed alone does not report as
  // invalid.
  if (kind == LineKind::text && !utf8_.complete()) {
    repaired_ = to_valid_utf8(line);
    line = repaired_;
  }
  const bool go_on = on_line(kind, kind == LineKind::text ? line : std::string_view());
  line_.clear();
  overlong_ = false;
  utf8_.reset();
  return go_on;
}

}  // namespace corvane
