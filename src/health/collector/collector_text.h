#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

// The text rules shared by the parsers of collector sections. They take any bytes; only the
// Unicode White_Space characters count as white space.

// Split at "\n", a trailing "\r" removed from each line; a final "\n" gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);
// Split at runs of white space; no empty tokens.
std::vector<std::string_view> split_tokens(std::string_view text);
// The same one at a time, with nothing allocated. next_line takes the next line off `rest` and is
// false when none is left; next_token gives the next token from `at` on and moves `at` past it,
// empty when none is left.
bool next_line(std::string_view& rest, std::string_view& line);
std::string_view next_token(std::string_view text, std::size_t& at);
// The first token, or empty when there is none.
std::string_view first_token(std::string_view text);
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// An optional "+" and one or more ASCII digits, nothing else, within range.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::uint32_t> parse_unsigned32(std::string_view text);
// The same with an optional "+" or "-", range of a signed 64-bit integer.
std::optional<std::int64_t> parse_signed(std::string_view text);
// A decimal floating-point number (optional sign, fraction and exponent; "inf" and "nan" read
// as such), independent of the locale.
std::optional<double> parse_float(std::string_view text);

// x times 100 rounded to the nearest integer, halves away from zero, divided by 100.
double round_two_decimals(double value);

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace corvane
