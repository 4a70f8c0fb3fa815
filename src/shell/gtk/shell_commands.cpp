// The shell's built-in commands: the program's version, the page's event listeners, the window's
// dragging and theme, and closing a resource the page holds.
#include "shell/gtk/shell_commands.h"

#include <string>

#include "records/settings.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/gtk/desktop_app.h"
#include "util/json_reader.h"
#include "util/try.h"

namespace corvane {

void add_builtin_commands(ShellRegistry& registry) {
  // Shell commands are only run with an object of arguments.
  const auto reader = [](const Json& args) { return *JsonFieldReader::of(args); };

  registry.add("app.version", [](DesktopApp& app, const Json&) -> ShellCommandResult {
    return json_string(app.context().product.version);
  });
  registry.add("event.listen", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    auto event = CVN_TRY(reader(args).required_string("event"), &JsonError::to_string);
    if (event.empty()) return std::unexpected("An event name is required.");
    if (!app.view()) return std::unexpected("the window is closed");
    return std::to_string(app.events().listen(app.view(), std::move(event)));
  });
  registry.add("event.unlisten", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto id = CVN_TRY(reader(args).required_u64("id"), &JsonError::to_string);
    if (app.view()) app.events().unlisten(app.view(), id);
    return "null";
  });
  registry.add("window.start_dragging", [](DesktopApp& app, const Json&) -> ShellCommandResult {
    if (!app.window()) return std::unexpected("the window is closed");
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(app.window())));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("There is no pointer to drag the window with.");
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(app.window(), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return "null";
  });
  registry.add("window.set_theme", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto theme = CVN_TRY(reader(args).optional_string("theme"), &JsonError::to_string);
    gboolean prefer_dark = app.initial_prefer_dark();  // no theme: follow the system again
    if (theme.has_value()) {
      // The page sends none for the system's choice, so only light and dark are words here.
      const auto chosen = kThemeWords.parse(*theme);
      if (chosen == Theme::dark) {
        prefer_dark = TRUE;
      } else if (chosen == Theme::light) {
        prefer_dark = FALSE;
      } else {
        return std::unexpected("Unknown window theme: " + *theme);
      }
    }
    // Even an unchanged value makes GTK reload its theme, some tens of milliseconds on the
    // thread that also serves the page's files and replies; the page asks at every start.
    GtkSettings* gtk_settings = gtk_settings_get_default();
    gboolean current = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (current != prefer_dark) g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
    return "null";
  });
  registry.add("resource.close", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto rid = CVN_TRY(reader(args).required_u32("rid"), &JsonError::to_string);
    if (!app.shell_registry().close_resource(rid))
      return std::unexpected("Resource " + std::to_string(rid) + " does not exist.");
    return "null";
  });
}

}  // namespace corvane
