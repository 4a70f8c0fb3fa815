/*
 * Encodes text for use in URLs and reads, compares and rebuilds URLs through libcurl's URL parser.
 * Both encoders go byte by byte and share append_percent. The two functions that parse each own a
 * fresh parser handle and read its parts as copies through url_part, so their results outlive the
 * handle. No state is shared between calls.
 */
#include "dizoz/url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "util/free_with.h"

namespace corvane {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The high four bits pick the first digit and the low four the second: "/" is 0x2F, so it gives 2
// and 15, written "%2F". The byte must be unsigned, or a value from 0x80 up could index before the
// table.
void append_percent(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  const CURLUcode got = curl_url_get(url, part, &raw, flags);
  // The string belongs to curl's allocator. It is taken over before the result is checked, so
  // every return path frees it with curl_free.
  const std::unique_ptr<char, FreeWith<&curl_free>> value(raw);
  if (got != CURLUE_OK || !value) return std::nullopt;
  return std::string(value.get());
}

std::optional<long> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      append_percent(out, byte);
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view slug) {
  std::string out;
  out.reserve(slug.size());
  for (const char c : slug) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(byte) || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(c);
    } else {
      append_percent(out, byte);
    }
  }
  return out;
}

bool is_unusable_slug(std::string_view slug) { return slug.empty() || slug == "." || slug == ".."; }

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
  const std::unique_ptr<CURLU, FreeWith<&curl_url_cleanup>> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  // No default scheme and no guessing: a relative link fails here.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  auto whole = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!whole || !scheme) return std::nullopt;
  parsed.text = std::move(*whole);
  parsed.scheme = std::move(*scheme);
  parsed.host = url_part(url.get(), CURLUPART_HOST);
  if (const auto port = url_part(url.get(), CURLUPART_PORT)) {
    try {
      parsed.effective_port = std::stol(*port);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  } else {
    parsed.effective_port = default_port(parsed.scheme);
  }
  parsed.path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  return parsed;
}

std::optional<std::string> with_url_path(const std::string& url, const std::string& path) {
  const std::unique_ptr<CURLU, FreeWith<&curl_url_cleanup>> parsed(curl_url());
  // Setting the path through the URL parser rewrites its escapes ("%7E" becomes "%7e"), so the
  // path goes in as text where the parser writes the root path "/".
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto text = url_part(parsed.get(), CURLUPART_URL);
  if (!text) return std::nullopt;
  const auto authority = text->find("://");
  if (authority == std::string::npos) return std::nullopt;
  const auto root = text->find('/', authority + 3);
  if (root == std::string::npos) return std::nullopt;
  text->replace(root, 1, path.starts_with('/') ? path : "/" + path);
  return text;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port == b.effective_port;
}

}  // namespace corvane
