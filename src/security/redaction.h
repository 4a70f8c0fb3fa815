#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Replaces secrets recognised by their shape: private key blocks, bearer tokens, authorization
// values, JSON web tokens, key=value secrets and long opaque tokens, in that order.
std::string redact_text(std::string_view text);

// Replaces every occurrence of a known secret of at least 4 bytes, then applies redact_text.
std::string redact_known_secret(std::string_view text, std::string_view secret);

// At most `limit` characters (not bytes); "…" appended when something was cut.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace corvane
