// The shell's own commands: the built-in ones, those the plugins bring, the grant that each must
// be given, and the resources the page holds by id.
#include "shell/gtk/desktop_app.h"

#include <algorithm>
#include <string>

#include "records/settings.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/bridge_reply.h"
#include "util/json_reader.h"

namespace corvane {

void DesktopApp::run_shell_command(std::string_view name, std::string_view args_json, ShellSettle settle) {
  const std::string full_name = std::string(kShellCommandPrefix) + std::string(name);
  if (std::ranges::find(context_.granted_shell_commands, name) == context_.granted_shell_commands.end()) {
    settle(std::unexpected("Shell command " + full_name + " is not allowed."));
    return;
  }
  const auto command = shell_commands_.find(name);
  const auto later = async_shell_commands_.find(name);
  if (command == shell_commands_.end() && later == async_shell_commands_.end()) {
    settle(std::unexpected("Shell command " + full_name + " not found."));
    return;
  }
  const auto args = parse_json_strict(args_json);
  if (!args || !args->is_object()) {
    settle(std::unexpected("Shell command " + full_name + " takes an object of arguments."));
    return;
  }
  if (command != shell_commands_.end()) {
    settle(command->second(*this, *args));
  } else {
    later->second(*this, *args, std::move(settle));
  }
}

std::uint32_t DesktopApp::add_resource(std::shared_ptr<ShellResource> resource) {
  const std::uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<ShellResource> DesktopApp::resource(std::uint32_t rid) const {
  const auto found = resources_.find(rid);
  return found == resources_.end() ? nullptr : found->second;
}

void DesktopApp::register_builtin_commands() {
  // Shell commands are only run with an object of arguments.
  const auto reader = [](const Json& args) { return *JsonFieldReader::of(args); };

  shell_commands_.emplace("app.version", [](DesktopApp& app, const Json&) -> ShellCommandResult {
    return json_string(app.context_.product.version);
  });
  shell_commands_.emplace("event.listen", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    auto event = CVN_TRY(reader(args).required_string("event"), &JsonError::to_string);
    if (event.empty()) return std::unexpected("An event name is required.");
    if (!app.view_) return std::unexpected("the window is closed");
    return std::to_string(app.events_->listen(app.view_, std::move(event)));
  });
  shell_commands_.emplace("event.unlisten", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto id = CVN_TRY(reader(args).required_u64("id"), &JsonError::to_string);
    if (app.view_) app.events_->unlisten(app.view_, id);
    return "null";
  });
  shell_commands_.emplace("window.start_dragging", [](DesktopApp& app, const Json&) -> ShellCommandResult {
    if (!app.window_) return std::unexpected("the window is closed");
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(app.window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected("There is no pointer to drag the window with.");
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(app.window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return "null";
  });
  shell_commands_.emplace("window.set_theme", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto theme = CVN_TRY(reader(args).optional_string("theme"), &JsonError::to_string);
    gboolean prefer_dark = app.initial_prefer_dark_;  // no theme: follow the system again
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
  shell_commands_.emplace("resource.close", [reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
    const auto rid = CVN_TRY(reader(args).required_u32("rid"), &JsonError::to_string);
    if (app.resources_.erase(rid) == 0) return std::unexpected("Resource " + std::to_string(rid) + " does not exist.");
    return "null";
  });
}

}  // namespace corvane
