/*
 * Checks and normalises what is entered for a company account. Each validator trims Unicode white
 * space from both ends, tests what is left and returns a trimmed copy or a validation error with a
 * message for the user, so callers must go on with the returned value, not their input. Color and
 * icon may be missing, and blank text counts as missing instead of wrong. make_token_hint reduces
 * a token to its last characters.
 */
#include "records/account_validators.h"

#include "util/utf8.h"

namespace corvane {

namespace {

// Token limits are in bytes, name and icon limits in characters: a name of 80 characters can take
// up to 320 bytes in UTF-8.
constexpr std::size_t kMinTokenBytes = 20;
constexpr std::size_t kMaxTokenBytes = 4096;
constexpr std::size_t kMaxNameChars = 80;
constexpr std::size_t kMaxIconChars = 4;
constexpr std::size_t kHintChars = 4;

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool has_space_or_control(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    // Decoding moves offset on, which is why the loop header has no step. Testing raw bytes
    // instead would misfire: "À" is C3 80, and its second byte falls in the control range 80 to
    // 9F.
    const char32_t cp = decode_utf8_at(text, offset);
    if (is_unicode_white_space(cp) || is_control(cp)) return true;
  }
  return false;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Absent, or the trimmed text when something is left of it.
std::optional<std::string_view> trimmed_present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  // The view points into the caller's string and must not outlive it; the validators copy it
  // before returning.
  return trimmed;
}

}  // namespace

Result<std::string> validate_dizoz_token(std::string_view token) {
  const std::string_view trimmed = trim_unicode_white_space(token);
  if (trimmed.empty()) return fail(AppError::validation("Enter a Dizoz API token."));
  // Both limits are inclusive: 20 and 4096 bytes pass, 19 and 4097 do not.
  if (trimmed.size() < kMinTokenBytes || trimmed.size() > kMaxTokenBytes) {
    return fail(AppError::validation("That does not look like a Dizoz API token (unexpected length)."));
  }
  if (has_space_or_control(trimmed)) {
    return fail(AppError::validation("The token contains whitespace or control characters."));
  }
  // The length check above guarantees the six bytes, and lowering the case catches "BEARER" as
  // well.
  if (ascii_to_lower(trimmed.substr(0, 6)) == "bearer") {
    return fail(AppError::validation("Paste only the token, without the 'Bearer' prefix."));
  }
  return std::string(trimmed);
}

Result<std::string> validate_company_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  // Counted after trimming, so a name of nothing but spaces has 0 characters and is refused.
  const std::size_t chars = utf8_char_count(trimmed);
  if (chars == 0 || chars > kMaxNameChars) return fail(AppError::validation("Company name must be 1-80 characters."));
  return std::string(trimmed);
}

Result<std::optional<std::string>> validate_color(const std::optional<std::string>& color) {
  const auto trimmed = trimmed_present(color);
  if (!trimmed) return std::optional<std::string>{};
  // The size test comes first so that index 0 exists. "#6366f1" has 7 bytes and passes; the short
  // form "#fff" has 4 and is refused. Letter case is kept as entered.
  bool valid = trimmed->size() == 7 && (*trimmed)[0] == '#';
  for (std::size_t i = 1; valid && i < trimmed->size(); ++i) valid = is_hex_digit((*trimmed)[i]);
  if (!valid) return fail(AppError::validation("Color must be a hex value like #6366f1."));
  return std::optional<std::string>(*trimmed);
}

Result<std::optional<std::string>> validate_icon(const std::optional<std::string>& icon) {
  const auto trimmed = trimmed_present(icon);
  if (!trimmed) return std::optional<std::string>{};
  if (utf8_char_count(*trimmed) > kMaxIconChars) {
    return fail(AppError::validation("Icon must be up to 4 characters (e.g. an emoji or initials)."));
  }
  return std::optional<std::string>(*trimmed);
}

std::string make_token_hint(std::string_view token) {
  // Back from the end over four lead bytes, so a character is never split.
  std::size_t start = token.size();
  std::size_t kept = 0;
  while (start > 0 && kept < kHintChars) {
    --start;
    // UTF-8 continuation bytes have the form 10xxxxxx and do not count, so the loop stops on the
    // first byte of a character. For "abcd1234" it ends with start at 4 and keeps "1234".
    if ((static_cast<unsigned char>(token[start]) & 0xC0) != 0x80) ++kept;
  }
  // The three bytes are an ellipsis in UTF-8; empty input gives the ellipsis alone.
  return "\xE2\x80\xA6" + std::string(token.substr(start));
}

}  // namespace corvane
