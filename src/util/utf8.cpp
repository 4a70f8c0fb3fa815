/*
 * Checks, repairs, decodes, encodes and trims UTF-8 text. Validation and repair accept arbitrary
 * bytes and share one sequence checker, which is strict about overlong forms, surrogates and the
 * upper limit of Unicode. Decoding, counting, cutting and trimming do no such checks and rely on
 * valid input, so unchecked bytes must pass through validation or repair first.
 */
#include "util/utf8.h"

#include <glib.h>

#include <cstdint>
#include <cstring>

#include "util/glib_ptr.h"

namespace corvane {

namespace {

// Length of the valid sequence starting at `offset`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const std::size_t left = text.size() - offset;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The bound comes first, so a sequence cut off by the end of the text is invalid rather than
  // read past it.
  const auto continuation = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong two-byte forms, so they fall through to the final 0.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// How many bytes a lossy decoder swallows into one U+FFFD: the maximal prefix of a valid sequence.
std::size_t invalid_prefix_length(std::string_view text, std::size_t offset) {
  const std::size_t left = text.size() - offset;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byte(0);
  std::size_t expected = 0;
  // Range allowed for the second byte. Some leads narrow it, by the same limits that
  // valid_sequence_length applies.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead is replaced on its own.
    return 1;
  }
  std::size_t consumed = 1;
  // E2 82 41 consumes two bytes, leaving the A to be read normally. ED A0 80 consumes only ED,
  // since A0 is above 9F; the other two bytes are then replaced one by one, giving three U+FFFD.
  if (consumed < left && byte(1) >= low && byte(1) <= high) {
    ++consumed;
    while (consumed < expected && consumed < left && (byte(consumed) & 0xC0) == 0x80) ++consumed;
  }
  return consumed;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    // Most text is ASCII: take eight bytes at a time while none has its high bit set.
    while (text.size() - offset >= 8) {
      // Copied with memcpy because the text may not be aligned for a 64-bit read. Byte order does
      // not matter to the mask.
      std::uint64_t word;
      std::memcpy(&word, text.data() + offset, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      offset += 8;
    }
    // The fast loop may have reached the end exactly, and the checker needs at least one byte to
    // read.
    if (offset == text.size()) break;
    const std::size_t length = valid_sequence_length(text, offset);
    if (length == 0) return false;
    offset += length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the output can outgrow the
  // input; the extra eight only spare some reallocations.
  out.reserve(bytes.size() + 8);
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t length = valid_sequence_length(bytes, offset);
    if (length > 0) {
      out.append(bytes.substr(offset, length));
      offset += length;
    } else {
      out.append("\xEF\xBF\xBD");
      offset += invalid_prefix_length(bytes, offset);
    }
  }
  return out;
}

// The lead byte alone decides the length, and the bytes after it are read without a bounds check.
// The offset must therefore be at the start of a complete sequence, never at the end of the text.
char32_t decode_utf8_at(std::string_view text, std::size_t& offset) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[offset + i])); };
  const char32_t lead = byte(0);
  char32_t code_point = 0;
  std::size_t length = 1;
  if (lead < 0x80) {
    code_point = lead;
  } else if (lead < 0xE0) {
    code_point = ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    length = 2;
  } else if (lead < 0xF0) {
    code_point = ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    length = 3;
  } else {
    code_point = ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    length = 4;
  }
  offset += length;
  return code_point;
}

// Picks the shortest form for the value: U+20AC falls in the three-byte range and becomes E2 82
// AC. Surrogates and values above U+10FFFF are not refused, so the caller must pass a valid scalar
// value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Every character has exactly one byte that is not a continuation byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string cut_to_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
    // Reached only at the start of a character beyond the limit, so no sequence is split and text
    // of exactly the limit stays whole. With limit 2, abc becomes ab plus the ellipsis, which is
    // not counted in the limit.
    if (count == limit) return std::string(text.substr(0, offset)) + "\xE2\x80\xA6";
    ++count;
  }
  return std::string(text);
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(decode_utf8_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last character, which can then be
    // decoded forwards. Stopping at begin keeps the scan out of the part already trimmed.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_white_space(decode_utf8_at(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string utf8_to_lower(std::string_view text) {
  // g_utf8_strdown expects valid UTF-8, so invalid bytes are replaced first.
  const std::string valid = to_valid_utf8(text);
  const GCharPtr lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
  return lowered ? std::string(lowered.get()) : valid;
}

std::string ascii_to_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Compares plain ranges instead of calling tolower, so the locale has no influence and
    // multi-byte sequences stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace corvane
