#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// One part of an application/x-www-form-urlencoded query: ASCII letters, digits and "*-._" as they
// are, a space as "+", every other byte as %XX.
std::string form_urlencode(std::string_view text);

// A slug as one path segment: ASCII letters, digits and "-._" as they are, every other byte of
// its UTF-8 form as %XX (so "/" is %2F and "~" is %7E).
std::string encode_path_segment(std::string_view slug);

// Slugs that cannot name an organization in a path: empty, "." and ".." (the HTTP stack would
// fold the latter two into the path around them).
bool is_unusable_slug(std::string_view slug);

// An absolute URL as the HTTP stack reads it, so that what is checked is what is fetched.
struct ParsedUrl {
  std::string text;  // the URL as the HTTP stack writes it back
  std::string scheme;
  std::optional<std::string> host;
  // The explicit port, or the scheme's default (80, 443, 21; none for other schemes).
  std::optional<long> effective_port;
  std::string path;  // without query or fragment
};

// None for a relative or malformed URL.
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

// `url` with its path replaced by `path` (already encoded); none when `url` does not parse.
std::optional<std::string> with_url_path(const std::string& url, const std::string& path);

// Same scheme, same host text (both absent counts as equal) and same effective port.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

}  // namespace corvane
