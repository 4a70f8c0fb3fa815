#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane {

// What the company form and the token field accept. Each answers the trimmed value (Unicode
// White_Space removed from both ends) or the first failing rule as kind validation; callers use
// the returned value, never the raw input. Inputs are valid UTF-8.

// 20 to 4096 bytes, no white space or control character inside, no glued "Bearer" prefix.
Result<std::string> validate_dizoz_token(std::string_view token);
// 1 to 80 characters.
Result<std::string> validate_company_name(std::string_view name);
// "#" and six hex digits, letter case kept; absent or blank means no colour.
Result<std::optional<std::string>> validate_color(const std::optional<std::string>& color);
// At most 4 code points; absent or blank means no icon.
Result<std::optional<std::string>> validate_icon(const std::optional<std::string>& icon);

// "…" and the last four characters of the token (all of it when shorter): the only trace of a
// token that is stored or shown.
std::string make_token_hint(std::string_view token);

}  // namespace corvane
