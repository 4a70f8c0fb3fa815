/*
 * Decides whether the web view may open an address. parse_navigation_url reduces the text to a
 * scheme and a host with GLib's parser, and is_allowed compares both with the program's one
 * origin. The two public checks share that path and differ only in that is_app_navigation logs its
 * verdict.
 */
#include "security/navigation.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "core/logging.h"
#include "util/glib_ptr.h"

namespace corvane {

namespace {

constexpr std::string_view kTarget = "corvane_lib::security::navigation";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Only the scheme the program serves itself. WebKitGTK resolves every *.localhost name to
// 127.0.0.1, so an http(s) origin there would be any local process's page.
bool is_allowed(const NavigationUrl& url) { return url.scheme == kAppScheme && url.host == "localhost"; }

}  // namespace

NavigationUrl parse_navigation_url(std::string_view address) {
  const std::string text(address);
  const GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return {};
  NavigationUrl url{ascii_lower(g_uri_get_scheme(uri.get())), std::nullopt};
  if (const char* host = g_uri_get_host(uri.get())) {
    url.host = is_web_scheme(url.scheme) ? ascii_lower(host) : std::string(host);
  }
  return url;
}

bool is_app_page(std::string_view address) { return is_allowed(parse_navigation_url(address)); }

bool is_app_navigation(const NavigationUrl& url) {
  if (is_allowed(url)) {
    // is_allowed has found the host equal to "localhost", so the optional holds a value when it is
    // dereferenced here.
    log_event(LogLevel::debug, kTarget, "allowed app navigation",
              {LogField::display("scheme", url.scheme), LogField::display("host", *url.host)});
    return true;
  }
  log_event(LogLevel::warn, kTarget, "blocked navigation away from the app", {LogField::display("scheme", url.scheme)});
  return false;
}

}  // namespace corvane
