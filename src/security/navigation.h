#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The scheme under which the shell serves the embedded interface.
inline constexpr std::string_view kAppScheme = "corvane";

// What the guard looks at of an address: its scheme (lower case) and its host, if it has one.
// The host of http and https addresses is lower case; other schemes keep it as written.
struct NavigationUrl {
  std::string scheme;
  std::optional<std::string> host;
};

// Parses an address as the web view reports it. Text that is not an absolute address gives an
// empty scheme and no host, which the guard refuses.
NavigationUrl parse_navigation_url(std::string_view address);

// True when the address is under the program's own origin, corvane://localhost. Logs the decision.
bool is_app_navigation(const NavigationUrl& url);

// The same rule without a log line: whether a page at this address is one of the program's own.
bool is_app_page(std::string_view address);

}  // namespace corvane
