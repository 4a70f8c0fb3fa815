// The desktop program's application: its start, the window and web view, the navigation guard,
// the run events at exit, restart, and the builder that puts them together. The bridge, the
// scheme and the shell commands are classes of their own.
#include "shell/gtk/desktop_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/run_events.h"
#include "core/logging.h"
#include "shell/gtk/shell_commands.h"
#include "shell/gtk/window_icon.h"
#include "util/glib_ptr.h"
#include "util/try.h"

namespace corvane {

namespace {

// Whose background work ends when the display goes. Xlib's handler takes no argument of ours.
DesktopApp* ending_with_display = nullptr;

// Xlib ends the process once this returns, as GTK's own handler did at once: the work the
// program started ends first, as at any other exit.
int on_display_lost(Display*) {
  if (ending_with_display) ending_with_display->end_without_display();
  std::fflush(nullptr);
  ::_exit(1);
}

void fail_start(const std::string& message) {
  std::fprintf(stderr, "Corvane could not start: %s\n", message.c_str());
  std::fflush(nullptr);
  ::_exit(101);
}

}  // namespace

LaunchOptions parse_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) {
    options.arguments.emplace_back(argv[i]);
    if (i > 0 && std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

int DesktopApp::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  const auto quit = +[](gpointer self) -> gboolean {
    auto* app = static_cast<DesktopApp*>(self);
    app->emit_run_event(RunEvent::exit_requested);
    g_application_quit(G_APPLICATION(app->application_));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, this);
  g_unix_signal_add(SIGTERM, quit, this);
  // The terminal the program was started from has gone: an end like any other.
  g_unix_signal_add(SIGHUP, quit, this);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    ending_with_display = this;
    XSetIOErrorHandler(on_display_lost);
  }

  // The program's own flags are not GApplication's business.
  char* program = options_.arguments.empty() ? nullptr : options_.arguments.front().data();
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(application_), program ? 1 : 0, program ? argv : nullptr);
  shell_->close();
  emit_run_event(RunEvent::exit);
  return status;
}

void DesktopApp::end_without_display() {
  emit_run_event(RunEvent::exit_requested);
  shell_->close();
  emit_run_event(RunEvent::exit);
}

std::string DesktopApp::restart() {
  // What can be checked is checked before the exit event ends the background work for good, so a
  // refused restart leaves the program working.
  if (::access(program_path_.c_str(), X_OK) != 0 || ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    return std::string("Corvane could not restart: ") + std::strerror(errno);
  }
  emit_run_event(RunEvent::exit_requested);
  emit_run_event(RunEvent::exit);
  std::fflush(nullptr);
  std::vector<char*> argv;
  for (auto& argument : options_.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // After an update was renamed over the program, /proc/self/exe still names the old, deleted image.
  ::execv(program_path_.c_str(), argv.data());
  // Its background work has ended, so the program cannot go on: it ends, to be started again.
  const std::string failure = std::string("Corvane could not restart: ") + std::strerror(errno);
  log_event(LogLevel::error, "corvane_lib", failure);
  g_application_quit(G_APPLICATION(application_));
  return failure;
}

void DesktopApp::start_automation(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context_.product.name.c_str());
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(context_.product.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the main window's view instead of opening a view of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<DesktopApp*>(self)->view_;
                   }),
                   this);
}

void DesktopApp::emit_run_event(RunEvent event) {
  // As long as the core's threads get at the exit, on top of theirs.
  constexpr std::chrono::seconds kShellThreadsGrace{2};
  if (on_event_) on_event_(*handle_, event);
  // A transfer bounds itself only by its time limits; one still going after the grace ends with
  // the process.
  if (event == RunEvent::exit) shell_threads_.stop_and_join(std::chrono::steady_clock::now() + kShellThreadsGrace);
}

void DesktopApp::activate() {
  // A second launch reaches the running program here: bring its window forward.
  if (activated_) {
    if (window_) gtk_window_present(window_);
    return;
  }
  activated_ = true;
  create_main_window();
  if (setup_) {
    if (auto done = setup_(handle_); !done) fail_start(done.error());
  }
}

void DesktopApp::create_main_window() {
  const WindowConfig& config = context_.main_window;
  auto* window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window, config.title.c_str());
  // The installed theme's icons, at every size it has; the built-in one where none is installed.
  gtk_window_set_icon_name(window, context_.product.identifier.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);

  GObjectPtr<WebKitUserContentManager> content(bridge_->create_content_manager());
  GObjectPtr<WebKitSettings> settings(
      webkit_settings_new_with_settings("javascript-can-open-windows-automatically", FALSE, nullptr));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       static_cast<gboolean>(options_.automation), nullptr));

  g_signal_connect(
      view_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
        return static_cast<DesktopApp*>(self)->decide_policy(decision, type);
      }),
      this);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     auto* app = static_cast<DesktopApp*>(self);
                     app->events_->forget_listeners(view);
                     app->bridge_->new_page();
                     // The live views of the page that went would run on unseen until their limit.
                     if (app->handle_) on_new_page(*app->handle_);
                   }),
                   this);
  // A WebDriver session closes the window through its view.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* app = static_cast<DesktopApp*>(self);
                     app->emit_run_event(RunEvent::exit_requested);
                     if (app->window_) gtk_widget_destroy(GTK_WIDGET(app->window_));
                   }),
                   this);
  g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer self) {
                     auto* app = static_cast<DesktopApp*>(self);
                     app->events_->remove_view(WEBKIT_WEB_VIEW(view));
                     app->view_ = nullptr;
                   }),
                   this);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<DesktopApp*>(self)->emit_run_event(RunEvent::exit_requested);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<DesktopApp*>(self)->window_ = nullptr; }),
                   this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  events_->add_view(view_);
  window_ = window;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &initial_prefer_dark_, nullptr);
  webkit_web_view_load_uri(view_, config.start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
}

gboolean DesktopApp::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the view's own handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool allowed = navigation_allowed(uri ? uri : "");
  // The program has one window: new windows are never opened.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool DesktopApp::navigation_allowed(std::string_view address) const {
  return std::ranges::all_of(plugins_, [address](const ShellPlugin& plugin) {
    return !plugin.navigation_hook || plugin.navigation_hook(address);
  });
}

ShellBuilder& ShellBuilder::plugin(ShellPlugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<DesktopApp>, std::string> ShellBuilder::build(AppContext context, LaunchOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display") + (display ? std::string(": ") + display : ""));
  }
  set_default_window_icon();

  auto app = std::make_unique<DesktopApp>();
  app->context_ = std::move(context);
  app->options_ = std::move(options);
  app->plugins_ = std::move(plugins_);
  app->setup_ = std::move(setup_);

  LinkOpener opener;
  for (const auto& plugin : app->plugins_) {
    if (plugin.link_opener && !opener) opener = plugin.link_opener;
    app->shell_registry_.add_plugin(plugin);
  }
  add_builtin_commands(app->shell_registry_);
  app->bridge_ = std::make_unique<BridgeReceiver>(*app, CVN_TRY(new_bridge_key()), std::move(command_handler_));
  std::error_code program_error;
  app->program_path_ = std::filesystem::read_symlink("/proc/self/exe", program_error).string();
  if (program_error) app->program_path_ = "/proc/self/exe";
  app->events_ = std::make_shared<EventHub>();
  app->shell_ = std::make_shared<DesktopShell>(app->events_, std::move(opener));
  app->handle_ = std::make_shared<AppHandle>(app->shell_);

  // The web view keeps its storage beside the program's own data, apart from other programs'. The
  // folders are made first, private to the user, since WebKit would make them readable to all.
  const std::string& identifier = app->context_.product.identifier;
  const GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), "webview", nullptr));
  const GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "webview", nullptr));
  g_mkdir_with_parents(data_dir.get(), 0700);
  g_mkdir_with_parents(cache_dir.get(), 0700);
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  app->web_context_ = webkit_web_context_new_with_website_data_manager(data.get());

  app->scheme_.register_on(app->web_context_);

  if (app->options_.automation) {
    webkit_web_context_set_automation_allowed(app->web_context_, TRUE);
    g_signal_connect(app->web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<DesktopApp*>(self)->start_automation(session);
                     }),
                     app.get());
  }

  // A WebDriver session starts its own copy, which must not hand over to a running one.
  app->application_ = gtk_application_new(
      identifier.c_str(), app->options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app->application_, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<DesktopApp*>(self)->activate(); }),
                   app.get());
  return app;
}

}  // namespace corvane
