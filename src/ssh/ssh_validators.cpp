/*
 * Checks and normalises the values that go into an ssh command line. The validators share one
 * pattern: trim, refuse emptiness before looking at the first character, then allow only listed
 * characters, so that an unexpected one is refused by default. Lists, meaning host labels and jump
 * hops, are walked piece by piece with the same rules applied to each piece. The identity file is
 * the exception: it is judged as a path and looked up on disk, so its result depends on the moment
 * of the call.
 */
#include "ssh/ssh_validators.h"

#include <arpa/inet.h>

#include <algorithm>
#include <system_error>

#include "security/redaction.h"
#include "util/utf8.h"

namespace corvane {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True for empty text, so callers test for emptiness themselves. The letter test is plain ASCII
// and does not depend on the locale; a byte of a multi-byte UTF-8 character fails.
bool only_chars(std::string_view text, std::string_view extra) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    // When no dot is left, find() gives npos and min() turns it into the end of the text. A
    // trailing dot therefore yields one last empty part, which is refused: "1.2.3.4." is no
    // address.
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view number = text.substr(at, dot - at);
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number.front() == '0')) return false;
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    // At most three digits are left by now, so stoi can neither throw nor overflow; "256" is
    // refused here.
    if (std::stoi(std::string(number)) > 255) return false;
    ++parts;
    if (dot == text.size()) break;
    at = dot + 1;
  }
  return parts == 4;
}

// The NUL test is needed because c_str() would end the text there, and "::1" followed by NUL and
// more would pass as "::1".
bool is_ipv6(std::string_view text) {
  // inet_pton takes exactly the standard forms: hex groups of up to four digits, at most one
  // "::", an optional dotted IPv4 tail (without leading zeros); no zone index.
  if (text.find(':') == std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

AppError invalid_alias(std::string_view trimmed) {
  return AppError::validation("'" + truncate_chars(trimmed, 60) +
                              "' is not a usable SSH Host alias. Aliases may contain letters, digits, '.', '_', '-', "
                              "'+', '@' and ':' and must not start with '-' or contain wildcards.");
}

}  // namespace

bool is_ip_address(std::string_view text) { return is_ipv4(text) || is_ipv6(text); }

Result<std::string> validate_host_alias(std::string_view value) {
  const std::string_view alias = trim_unicode_white_space(value);
  // The order matters: front() is only valid once the alias is known not to be empty.
  if (alias.empty() || alias.size() > 253 || alias.front() == '-' || !only_chars(alias, "._-+@:")) {
    return fail(invalid_alias(alias));
  }
  return std::string(alias);
}

Result<std::string> validate_hostname(std::string_view value) {
  std::string_view host = trim_unicode_white_space(value);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  // Tested before the name rules, because the colons of an IPv6 address would fail them. "[::1]"
  // returns here as "::1", with the case of its hex digits kept.
  if (is_ip_address(host)) return std::string(host);

  const AppError invalid = AppError::validation("Enter a valid hostname or IP address.");
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // The length is measured after trailing dots are gone, so the root dot of a full name does not
  // count: "Example.COM." ends as "example.com".
  if (host.empty() || host.size() > 253) return fail(invalid);
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view label = host.substr(at, dot - at);
    // Each label is checked alone, so "a..b" fails on its empty middle label and "a.-b" on the
    // hyphen that starts its second.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' || !only_chars(label, "-_")) {
      return fail(invalid);
    }
    if (dot == host.size()) break;
    at = dot + 1;
  }
  return ascii_to_lower(host);
}

Result<std::string> validate_username(std::string_view value) {
  const std::string_view user = trim_unicode_white_space(value);
  if (user.empty() || user.size() > 64 || user.front() == '-' || !only_chars(user, "_-.")) {
    return fail(AppError::validation("Username may contain letters, digits, '_', '-' and '.' only."));
  }
  return std::string(user);
}

// Only a leading "~/" is expanded: with home "/home/u", "~/.ssh/key" becomes "/home/u/.ssh/key".
// The form "~name/key" comes back as it is.
std::string expand_tilde(std::string_view value, const std::optional<std::filesystem::path>& home) {
  if (value.size() <= 1 || !home || !value.starts_with("~/")) return std::string(value);
  const std::string_view rest = value.substr(2);
  if (rest.starts_with('/')) return std::string(rest);
  std::string base = home->string();
  if (base.empty()) return std::string(rest);
  if (!base.ends_with('/')) base += '/';
  return base + std::string(rest);
}

Result<std::string> validate_identity_file(std::string_view value, const std::optional<std::filesystem::path>& home) {
  const std::string_view path = trim_unicode_white_space(value);
  if (path.empty() || path.front() == '-' || path.find('\n') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos || path.find('"') != std::string_view::npos) {
    return fail(AppError::validation("Identity file path is invalid."));
  }
  std::string expanded = expand_tilde(path, home);
  // Also catches a "~/" path that stayed unexpanded because no home directory is known.
  if (!expanded.starts_with('/')) {
    return fail(AppError::validation("Identity file must be an absolute path or start with ~/."));
  }
  std::error_code error;
  // A lookup that fails, for example in a folder that may not be searched, returns false too and
  // gives the same message.
  if (!std::filesystem::is_regular_file(expanded, error)) {
    return fail(AppError::validation("Identity file not found: " + expanded +
                                     ". The key must already exist on this computer."));
  }
  return expanded;
}

Result<std::string> validate_jump_host(std::string_view value) {
  const std::string_view jump = trim_unicode_white_space(value);
  const AppError invalid = AppError::validation("Jump host must be [user@]host[:port] or a trusted SSH alias.");
  if (jump.empty() || jump.size() > 512 || jump.front() == '-') return fail(invalid);
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = std::min(jump.find(',', at), jump.size());
    const std::string_view hop = jump.substr(at, comma - at);
    // The leading hyphen is tested for each hop, not just for the whole text, so "a,-b" is
    // refused. So are "a,,b" and "a,", which contain an empty hop.
    if (hop.empty() || hop.front() == '-' || !only_chars(hop, "-.:@[]_")) return fail(invalid);
    if (comma == jump.size()) break;
    at = comma + 1;
  }
  return std::string(jump);
}

Result<std::optional<std::uint16_t>> validate_port(std::optional<std::int64_t> value) {
  if (!value) return std::optional<std::uint16_t>();
  // The range is tested on the 64-bit value, before the cast: 65537 cast first would wrap to port
  // 1.
  if (*value < 1 || *value > 65535) return fail(AppError::validation("Port must be between 1 and 65535."));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*value));
}

// An absent value and an unknown word both give nothing, so the caller cannot tell them apart.
std::optional<MatchConfidence> parse_match_confidence(std::optional<std::string_view> value) {
  return value.and_then([](std::string_view word) { return kMatchConfidenceWords.parse(word); });
}

}  // namespace corvane
