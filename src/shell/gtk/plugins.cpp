/*
 * Builds three of the shell's plugins as plain values. Each fills the one slot it serves, a hook,
 * an opener or a command, and leaves the others empty, so whoever uses a plugin must expect empty
 * functions and lists. None of them keeps state between calls.
 */
#include <gio/gio.h>

#include "security/navigation.h"
#include "shell/gtk/desktop_app.h"
#include "shell/gtk/plugin.h"
#include "util/glib_ptr.h"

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
            GError* raw_error = nullptr;
            // A string_view need not end in a null byte, so the URL is copied for the C call.
            const bool launched = g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &raw_error);
            // Owns the GError from here on; its message is copied into the result before it is
            // freed.
            const GErrorPtr error(raw_error);
            if (launched) return {};
            return std::unexpected(std::string(error ? error->message : "no application opens this link"));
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
