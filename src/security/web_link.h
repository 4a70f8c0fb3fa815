#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A web address as a browser would read it, as far as deciding where it leads needs: scheme and
// host in lower case, user information, port, path, query and fragment. Only http(s), ws(s) and
// ftp addresses are taken apart; any other scheme keeps its rest unread.
struct WebLink {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  // False when the host holds percent-escapes, non-ASCII text or an IPv6 literal: forms that a
  // browser rewrites before it connects, so the text here is not the host it would reach.
  bool plain_host = true;
  // None for the scheme's default port.
  std::optional<std::uint16_t> port;
  // Starts with "/"; dot segments resolved; characters a browser escapes are percent-encoded.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // The text after "scheme:" of a scheme that is not taken apart.
  std::string opaque;
};

// None when the text is not an absolute address (no scheme, an empty or malformed host, a bad
// port). Leading and trailing controls and spaces are trimmed; tabs and line breaks are dropped;
// "\" counts as "/" in the addresses that are taken apart.
std::optional<WebLink> parse_web_link(std::string_view text);

// The address as one text, from the parsed parts only: the default port is left out, an empty
// path is "/", user information and the rest are percent-encoded where they must be.
std::string serialize_web_link(const WebLink& link);

}  // namespace corvane
