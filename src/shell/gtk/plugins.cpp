#include <gio/gio.h>

#include "security/navigation.h"
#include "shell/gtk/desktop_app.h"
#include "shell/gtk/plugin.h"

namespace corvane {

ShellPlugin navigation_guard_plugin() {
  return {.name = "navigation-guard",
          .navigation_hook = [](std::string_view address) { return is_app_navigation(parse_navigation_url(address)); },
          .link_opener = {},
          .commands = {},
          .async_commands = {}};
}

ShellPlugin opener_plugin() {
  return {.name = "opener",
          .navigation_hook = {},
          .link_opener = [](std::string_view url) -> std::expected<void, std::string> {
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error)) return {};
            std::string message = error ? error->message : "no application opens this link";
            g_clear_error(&error);
            return std::unexpected(std::move(message));
          },
          .commands = {},
          .async_commands = {}};
}

ShellPlugin process_plugin() {
  return {.name = "process",
          .navigation_hook = {},
          .link_opener = {},
          .commands = {{"process.restart",
                        [](DesktopApp& app, const Json&) -> ShellCommandResult {
                          // Only returns when the program could not be started again.
                          return std::unexpected(app.restart());
                        }}},
          .async_commands = {}};
}

}  // namespace corvane
