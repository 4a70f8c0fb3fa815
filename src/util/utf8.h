#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD, as a lossy decoder would give them.
std::string to_valid_utf8(std::string_view bytes);

// Decodes one scalar value at `offset` of valid UTF-8; advances `offset`.
char32_t decode_utf8_at(std::string_view text, std::size_t& offset);
void append_utf8(std::string& out, char32_t code_point);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_char_count(std::string_view text);
// At most `limit` characters (not bytes) of valid UTF-8 text; "…" appended when something was cut.
std::string cut_to_chars(std::string_view text, std::size_t limit);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);
std::string_view trim_unicode_white_space(std::string_view text);

// Full Unicode lower-casing (not ASCII only).
std::string utf8_to_lower(std::string_view text);
// A-Z to a-z; every other byte unchanged.
std::string ascii_to_lower(std::string_view text);

}  // namespace corvane
