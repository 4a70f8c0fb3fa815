#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Replaces secrets recognised by their shape: private key blocks, bearer tokens, authorization
// values, JSON web tokens, key=value secrets and long opaque tokens, in that order.
std::string redact_text(std::string_view text);

// PCRE2's own default budget of match steps for one pattern over one text.
inline constexpr std::uint32_t kDefaultRedactionMatchLimit = 10'000'000;

// The same with a chosen budget. A pattern that ends with an error (its budget spent, say)
// makes the whole result "[REDACTED]".
std::string redact_text(std::string_view text, std::uint32_t match_limit);

// Replaces every occurrence of a known secret of at least 4 bytes with "[REDACTED]", and nothing
// else: for names and other data, whose shapes are nobody's secret.
std::string replace_known_secret(std::string_view text, std::string_view secret);

// Replaces every occurrence of a known secret of at least 4 bytes, then applies redact_text.
std::string redact_known_secret(std::string_view text, std::string_view secret);

// At most `limit` characters (not bytes); "…" appended when something was cut.
std::string truncate_chars(std::string_view text, std::size_t limit);

// Outside text quoted in a message: redacted first, then cut to 200 characters, so that a cut
// never leaves part of a secret that redaction would have found whole.
std::string redact_and_cut(std::string_view text);

}  // namespace corvane
