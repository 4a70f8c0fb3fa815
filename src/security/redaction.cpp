/*
 * Strips secrets from text by running PCRE2 patterns over it one after another, each on the result
 * of the one before. redact_text first makes the input valid UTF-8, because the matching calls
 * skip PCRE2's own check; each pattern is then tried with matches and, only on a hit, applied with
 * substitute. The compiled patterns are built once and shared, while match data and context belong
 * to one call. An error in matching or replacing gives up the whole text for a fixed marker.
 */
#include "security/redaction.h"

// Must be defined before pcre2.h is included, which takes from it the code unit width its
// unsuffixed names work on.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "util/free_with.h"
#include "util/utf8.h"

namespace corvane {

namespace {

struct RedactionPattern {
  std::string_view pattern;
  std::string_view replacement;
};

// Later patterns see what earlier ones left. "Authorization: Bearer abcdefgh12" first becomes
// "Authorization: Bearer [REDACTED]", then the third pattern takes both words and leaves
// "Authorization: [REDACTED]". A key block without an END line is removed up to the end of the
// text.
constexpr std::array<RedactionPattern, 6> kPatterns = {{
    {R"((?s)-----BEGIN [A-Z ]*PRIVATE KEY-----.*?(?:-----END [A-Z ]*PRIVATE KEY-----|$))", "[REDACTED PRIVATE KEY]"},
    {R"((?i)(bearer\s+)[A-Za-z0-9\-._~+/=]{8,})", "${1}[REDACTED]"},
    {R"((?i)(authorization\s*[:=]\s*)\S+(\s+\S+)?)", "${1}[REDACTED]"},
    {R"(eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})", "[REDACTED]"},
    {R"((?i)\b(token|password|passwd|secret|api_key|apikey)(\s*[=:]\s*)[^\s,;&]+)", "${1}${2}[REDACTED]"},
    {R"(\b[A-Za-z0-9]{60,}\b)", "[REDACTED]"},
}};

using CompiledPattern = std::unique_ptr<pcre2_code, FreeWith<&pcre2_code_free>>;

// "$" only at the very end of the text; Unicode-aware \b, \s and \S.
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

// The static is initialised on first use, once even when several threads arrive together. If a
// pattern throws, nothing is kept and the next call compiles again. The vector keeps the order of
// kPatterns, because redact_text pairs the two by index.
const std::vector<CompiledPattern>& compiled_patterns() {
  static const std::vector<CompiledPattern> patterns = [] {
    std::vector<CompiledPattern> out;
    for (const auto& entry : kPatterns) {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(entry.pattern.data()), entry.pattern.size(),
                                       kCompileOptions, &error_code, &error_offset, nullptr);
      if (!code) throw std::logic_error("redaction pattern does not compile");
      // The result is not needed: without JIT code pcre2_match runs its interpreter.
      pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      out.emplace_back(code);
    }
    return out;
  }();
  return patterns;
}

enum class MatchResult { no_match, match, error };

MatchResult matches(const pcre2_code* code, std::string_view text, pcre2_match_data* data,
                    pcre2_match_context* context) {
  const int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK, data, context);
  // Zero is a match too: PCRE2 returns it when the match data has too few slots for the groups.
  if (rc >= 0) return MatchResult::match;
  return rc == PCRE2_ERROR_NOMATCH ? MatchResult::no_match : MatchResult::error;
}

std::optional<std::string> substitute(const pcre2_code* code, std::string_view text, std::string_view replacement,
                                      pcre2_match_data* data, pcre2_match_context* context) {
  constexpr uint32_t kOptions =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
  // The first guess is 64 bytes more than the text. If that is too small, the overflow option
  // makes PCRE2 report the size needed, and the second attempt runs with exactly that.
  std::string out(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, kOptions, data,
                                    context, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.resize(length);  // the length needed
  }
  return std::nullopt;
}

}  // namespace

std::string redact_text(std::string_view input) { return redact_text(input, kDefaultRedactionMatchLimit); }

std::string redact_text(std::string_view input, std::uint32_t match_limit) {
  // A pattern that could not finish may have missed a secret, so nothing of the text is kept.
  constexpr std::string_view kWhollyRedacted = "[REDACTED]";
  // Stays empty when the input is already valid, which spares a copy. `current` views the input,
  // this string or `owned`, so both strings must outlive the loop.
  const std::string valid = is_valid_utf8(input) ? std::string() : to_valid_utf8(input);
  std::string_view current = valid.empty() ? input : std::string_view(valid);
  const auto& patterns = compiled_patterns();
  std::unique_ptr<pcre2_match_data, FreeWith<&pcre2_match_data_free>> data(pcre2_match_data_create(8, nullptr));
  std::unique_ptr<pcre2_match_context, FreeWith<&pcre2_match_context_free>> context(
      pcre2_match_context_create(nullptr));
  if (!data || !context || pcre2_set_match_limit(context.get(), match_limit) != 0) return std::string(kWhollyRedacted);
  std::string owned;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const MatchResult found = matches(patterns[i].get(), current, data.get(), context.get());
    if (found == MatchResult::error) return std::string(kWhollyRedacted);
    if (found == MatchResult::no_match) continue;
    auto replaced = substitute(patterns[i].get(), current, kPatterns[i].replacement, data.get(), context.get());
    if (!replaced) return std::string(kWhollyRedacted);
    owned = std::move(*replaced);
    current = owned;
  }
  return std::string(current);
}

std::string replace_known_secret(std::string_view text, std::string_view secret) {
  // This also keeps out an empty secret, which find would match at every position without `from`
  // ever moving on.
  if (secret.size() < 4) return std::string(text);
  std::string replaced;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(secret, from);
    if (at == std::string_view::npos) break;
    replaced.append(text.substr(from, at - from));
    replaced.append("[REDACTED]");
    from = at + secret.size();
  }
  replaced.append(text.substr(from));
  return replaced;
}

std::string redact_known_secret(std::string_view text, std::string_view secret) {
  // The exact secret goes first, while it is still whole. With the secret "ab,cdef" in
  // "token=ab,cdef", the patterns alone would take "ab" and leave ",cdef".
  return redact_text(replace_known_secret(text, secret));
}

std::string truncate_chars(std::string_view text, std::size_t limit) { return cut_to_chars(text, limit); }

std::string redact_and_cut(std::string_view text) { return truncate_chars(redact_text(text), 200); }

}  // namespace corvane
