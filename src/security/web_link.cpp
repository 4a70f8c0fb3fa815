/*
 * Reads a link much as a browser does and writes it back in one normal form. parse_web_link cleans
 * the text, splits off the scheme and, for the schemes in kHostSchemes, walks a shrinking view
 * through authority, path, query and fragment, escaping each by its own rules; other schemes keep
 * their remainder in `opaque`. read_host_and_port clears plain_host when a browser may read the
 * host as something other than what is written. serialize_web_link joins the parts without
 * escaping them again, so it relies on parts that are already escaped.
 */
#include "security/web_link.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace corvane {

namespace {

struct SchemePort {
  std::string_view scheme;
  std::uint16_t port;
};

// The schemes whose addresses name a host; their default ports are left out when written.
constexpr std::array kHostSchemes = {SchemePort{"http", 80}, SchemePort{"https", 443}, SchemePort{"ws", 80},
                                     SchemePort{"wss", 443}, SchemePort{"ftp", 21}};

// Gives a pointer into the static table, or null for a scheme without an entry. The comparison is
// exact, so the scheme must already be lower case.
const SchemePort* host_scheme(std::string_view scheme) {
  const auto* found =
      std::ranges::find_if(kHostSchemes, [&](const SchemePort& known) { return known.scheme == scheme; });
  return found == kHostSchemes.end() ? nullptr : found;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
// controls.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Which bytes a browser escapes in each part, beyond controls and non-ASCII.
enum class Part { path, query, fragment, userinfo };

// The percent sign is in no list, so an escape already in the text stays as it is: "%20" does not
// become "%2520".
bool must_escape(unsigned char byte, Part part) {
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (byte) {
    case ' ':
    case '"':
    case '<':
    case '>': return true;
    case '#': return part != Part::fragment;
    case '\'': return part == Part::query;
    case '`': return part != Part::query;
    case '?':
    case '{':
    case '}': return part == Part::path || part == Part::userinfo;
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return part == Part::userinfo;
    default: return false;
  }
}

// Works byte by byte: a space, 0x20, splits into the digits 2 and 0 and gives "%20", and a
// two-byte "é" gives "%C3%A9".
std::string escape(std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!must_escape(byte, part)) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
  return out;
}

// Trims controls and spaces at both ends and drops every tab and line break, as browsers do.
std::string clean_input(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

// Escaped dots count as dots in either letter case, so "/a/%2E%2e/b" resolves to "/b" just as
// "/a/../b" does.
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

bool is_path_delimiter(char c) { return c == '/' || c == '\\'; }

// "/" followed by the segments of `text` (which starts after the authority), dot segments
// resolved the way a browser resolves them.
std::string normalize_path(std::string_view text) {
  if (text.empty()) return "/";
  std::vector<std::string_view> segments;
  std::size_t start = 1;  // text starts with a delimiter
  while (true) {
    const auto* end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), is_path_delimiter);
    const auto stop = static_cast<std::size_t>(end - text.begin());
    segments.push_back(text.substr(start, stop - start));
    if (end == text.end()) break;
    start = stop + 1;
  }
  // Works as a stack: for "/a/./b/../c" it holds a, then a b, then a again, then a c, which gives
  // "/a/c".
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      // At the root there is nothing to drop, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      // A dot segment at the end leaves an empty segment behind, which keeps the closing slash:
      // "/a/.." gives "/" and "/a/." gives "/a/".
      if (last) kept.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(escape(segments[i], Part::path));
    }
  }
  std::string path;
  for (const auto& segment : kept) {
    path.push_back('/');
    path += segment;
  }
  return path.empty() ? "/" : path;
}

// The percent sign is not listed, because read_host_and_port sends hosts that contain one down
// another branch before it asks here.
bool forbidden_in_host(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7F) return true;
  switch (c) {
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A host whose last label is a number is read by browsers as an IPv4 address in one of several
// notations and rewritten.
bool looks_numeric(std::string_view host) {
  // One closing dot is ignored, so "127.0.0.1." still has "1" as its last label.
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (label.empty()) return false;
  // The prefix alone decides: "example.0x1f" counts as numeric here, "example.123" by the digit
  // test below, and "example.com" by neither.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) return true;
  return std::ranges::all_of(label, is_ascii_digit);
}

// Host and port of an authority without its user information; false when they do not parse.
bool read_host_and_port(std::string_view text, std::uint16_t default_port, WebLink& link) {
  std::string_view host = text;
  std::string_view port;
  // Brackets are handled before any search for a colon, as the address has colons of its own:
  // "[::1]:8080" gives the host "[::1]" and the port "8080".
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    link.plain_host = false;
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return false;
  // An empty port, as in "example.com:", is accepted and treated like none.
  if (!port.empty()) {
    if (!std::ranges::all_of(port, is_ascii_digit)) return false;
    unsigned long value = 0;
    // Leading zeros go first, so that the length test counts only digits that matter: "00443"
    // gives "443". The limit of size - 1 keeps the last digit, so "000" gives "0".
    const std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size() - 1));
    // Five digits make at most 99999, which fits the variable, so from_chars cannot overflow and
    // its result needs no check.
    if (digits.size() > 5) return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 65535) return false;
    if (value != default_port) link.port = static_cast<std::uint16_t>(value);
  }
  if (link.plain_host) {
    // Browsers decode or convert such a host, so its written form is not tested for forbidden
    // characters; it is only marked as not plain.
    const bool rewritten =
        std::ranges::any_of(host, [](char c) { return c == '%' || static_cast<unsigned char>(c) >= 0x80; });
    if (rewritten) {
      link.plain_host = false;
    } else {
      if (std::ranges::any_of(host, forbidden_in_host)) return false;
      if (looks_numeric(host)) link.plain_host = false;
    }
  }
  link.host = lower_ascii(host);
  return true;
}

}  // namespace

std::optional<WebLink> parse_web_link(std::string_view text) {
  const std::string input = clean_input(text);
  const std::size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(input[0])) return std::nullopt;
  const std::string_view scheme_text = std::string_view(input).substr(0, colon);
  const bool scheme_ok = std::ranges::all_of(
      scheme_text, [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; });
  if (!scheme_ok) return std::nullopt;

  WebLink link;
  link.scheme = lower_ascii(scheme_text);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const SchemePort* known = host_scheme(link.scheme);
  if (!known) {
    link.plain_host = false;
    link.opaque = std::string(rest);
    return link;
  }

  while (!rest.empty() && is_path_delimiter(rest.front())) rest.remove_prefix(1);
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  std::string_view host_and_port = authority;
  // The last "@" ends the user information; earlier ones belong to it.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    // Only the first colon splits: "u:p:q" gives the user "u" and the password "p:q", stored as
    // "p%3Aq".
    const std::size_t split = std::min(userinfo.find(':'), userinfo.size());
    link.username = escape(userinfo.substr(0, split), Part::userinfo);
    if (split < userinfo.size()) link.password = escape(userinfo.substr(split + 1), Part::userinfo);
    host_and_port = authority.substr(at + 1);
  }
  if (!read_host_and_port(host_and_port, known->port, link)) return std::nullopt;

  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  // This piece is empty or starts with the slash or backslash that ended the authority, which
  // normalize_path relies on when it begins at index 1.
  link.path = normalize_path(rest.substr(0, path_end));
  rest.remove_prefix(path_end);
  // A bare "?" gives an empty query, which differs from none: serialize_web_link writes the "?"
  // back. The same holds for "#".
  if (rest.starts_with('?')) {
    const std::size_t query_end = std::min(rest.find('#'), rest.size());
    link.query = escape(rest.substr(1, query_end - 1), Part::query);
    rest.remove_prefix(query_end);
  }
  if (rest.starts_with('#')) link.fragment = escape(rest.substr(1), Part::fragment);
  return link;
}

std::string serialize_web_link(const WebLink& link) {
  std::string out = link.scheme + ":";
  // The same table chose the form in parse_web_link, so a link that was kept as opaque is written
  // from `opaque` alone.
  if (!host_scheme(link.scheme)) return out + link.opaque;
  out += "//";
  if (!link.username.empty() || !link.password.empty()) {
    out += link.username;
    if (!link.password.empty()) out += ":" + link.password;
    out.push_back('@');
  }
  out += link.host;
  if (link.port) out += ":" + std::to_string(*link.port);
  out += link.path;
  if (link.query) out += "?" + *link.query;
  if (link.fragment) out += "#" + *link.fragment;
  return out;
}

}  // namespace corvane
