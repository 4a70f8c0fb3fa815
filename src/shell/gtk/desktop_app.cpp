#include "shell/gtk/desktop_app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/logging.h"
#include "security/navigation.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/window_icon.h"
#include "util/glib_ptr.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

constexpr std::string_view kShellCommandPrefix = "shell:";

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

struct BridgeCall {
  std::string command;
  std::string args_json;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

std::optional<BridgeCall> read_bridge_call(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  auto command = string_property(message, "cmd");
  auto args = string_property(message, "args");
  if (!command || !args) return std::nullopt;
  return BridgeCall{std::move(*command), std::move(*args)};
}

// The page's question for the next part of a parted reply: {"next": number, "key": ...}.
std::optional<std::uint64_t> next_part_question(JSCValue* message) {
  if (!jsc_value_is_object(message)) return std::nullopt;
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(message, "next"));
  if (!value || !jsc_value_is_number(value.get())) return std::nullopt;
  const double number = jsc_value_to_double(value.get());
  if (!(number >= 1 && number <= 9007199254740991.0) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// Compares in time that depends on the length only, so a frame cannot learn the key by timing guesses.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

std::expected<std::string, std::string> new_bridge_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string("no random bytes for the command bridge: ") + std::strerror(errno));
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char byte : bytes) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0xf];
  }
  return key;
}

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type, std::string body,
             const std::string& content_security_policy) {
  const gsize size = body.size();
  const GBytesPtr bytes(owning_bytes(std::move(body)));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // The view decides how to show a page by the response's own type; once the response carries
  // headers, the type must be among them too, or stylesheets are refused.
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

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
  if (on_event_) on_event_(*handle_, event);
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

WebKitUserContentManager* DesktopApp::create_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(manager, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<DesktopApp*>(self)->receive_message(message, reply);
                     return TRUE;
                   }),
                   this);
  // The bridge exists only in the program's own pages.
  const std::string own_pages = std::string(kAppScheme) + "://localhost/*";
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  const std::string source = bridge_user_script(bridge_key_);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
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

  GObjectPtr<WebKitUserContentManager> content(create_content_manager());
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
                     app->parted_replies_.new_page();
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

void DesktopApp::serve(WebKitURISchemeRequest* request) const {
  const NavigationUrl url = parse_navigation_url(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedAsset* asset = url.host == "localhost"
                                   ? find_embedded_asset(context_.assets, webkit_uri_scheme_request_get_path(request))
                                   : nullptr;
  if (!asset) {
    respond(request, 404, "text/plain; charset=utf-8", "Not found", context_.content_security_policy);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    respond(request, 500, "text/plain; charset=utf-8", bytes.error(), context_.content_security_policy);
    return;
  }
  respond(request, 200, content_type_for_path(asset->path), std::move(*bytes), context_.content_security_policy);
}

bool DesktopApp::from_own_page(JSCValue* message) const {
  // The message handler exists in every frame of whatever the view shows; only the program's own
  // page in the main frame holds the key.
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!page || !is_app_page(page)) return false;
  const auto key = jsc_value_is_object(message) ? string_property(message, "key") : std::nullopt;
  return key && same_key(*key, bridge_key_);
}

void DesktopApp::receive_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply);
  if (!from_own_page(message)) {
    log_event(LogLevel::warn, "corvane_lib::security::navigation", "refused a command from outside the app");
    pending->settle(reply_envelope(false, json_string("Commands are only taken from Corvane's own page.")));
    return;
  }
  if (const auto next = next_part_question(message)) {
    if (!parted_replies_.ask(*next, pending))
      pending->settle(reply_envelope(false, json_string("The rest of this reply is no longer there.")));
    return;
  }
  auto call = read_bridge_call(message);
  if (!call) {
    pending->settle(reply_envelope(false, json_string("The command message is not valid.")));
    return;
  }
  if (call->command.starts_with(kShellCommandPrefix)) {
    run_shell_command(
        std::string_view(call->command).substr(kShellCommandPrefix.size()), call->args_json,
        [pending](const ShellCommandResult& result) {
          post_to_main_thread([pending, envelope = result
                                                       ? reply_envelope(true, *result)
                                                       : reply_envelope(false, json_string(result.error()))]() mutable {
            pending->settle(envelope);
          });
        });
    return;
  }
  // A long list may come in parts, each passed on as soon as it is written; the envelopes are made
  // off the main thread, by whichever thread hands the part or the reply over.
  const PartedReplies::Ticket ticket = parted_replies_.ticket();
  auto parted = std::make_shared<PartedReply>(pending);
  auto give = [this, ticket, parted](std::string envelope, bool closing) {
    post_to_main_thread([this, ticket, parted, envelope = std::move(envelope), closing]() mutable {
      parted_replies_.give(ticket, parted, std::move(envelope), closing);
    });
  };
  const bool started =
      command_handler_ &&
      command_handler_(
          handle_, call->command, std::move(call->args_json),
          [give](const CommandReply& answer) {
            // No JSON at all: memory ran out even for the command's error.
            constexpr std::string_view kOutOfMemory =
                R"({"kind":"internal","message":"Background task failed: std::bad_alloc"})";
            give(reply_envelope(answer.ok, answer.json.empty() ? kOutOfMemory : std::string_view(answer.json)), true);
          },
          [give, id = ticket.id](const std::string& part) { give(part_envelope(id, part), false); });
  if (!started) pending->settle(reply_envelope(false, json_string(command_not_found_message(call->command))));
}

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
  const auto text_error = [](const JsonError& error) { return error.to_string(); };
  // Shell commands are only run with an object of arguments.
  const auto reader = [](const Json& args) { return *JsonFieldReader::of(args); };

  shell_commands_.emplace("app.version", [](DesktopApp& app, const Json&) -> ShellCommandResult {
    return json_string(app.context_.product.version);
  });
  shell_commands_.emplace("event.listen",
                          [text_error, reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
                            auto event = reader(args).required_string("event");
                            if (!event) return std::unexpected(text_error(event.error()));
                            if (event->empty()) return std::unexpected("An event name is required.");
                            if (!app.view_) return std::unexpected("the window is closed");
                            return std::to_string(app.events_->listen(app.view_, std::move(*event)));
                          });
  shell_commands_.emplace("event.unlisten",
                          [text_error, reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
                            auto id = reader(args).required_u64("id");
                            if (!id) return std::unexpected(text_error(id.error()));
                            if (app.view_) app.events_->unlisten(app.view_, *id);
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
  shell_commands_.emplace("window.set_theme",
                          [text_error, reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
                            auto theme = reader(args).optional_string("theme");
                            if (!theme) return std::unexpected(text_error(theme.error()));
                            gboolean prefer_dark = app.initial_prefer_dark_;  // no theme: follow the system again
                            if (*theme == "dark") {
                              prefer_dark = TRUE;
                            } else if (*theme == "light") {
                              prefer_dark = FALSE;
                            } else if (theme->has_value()) {
                              return std::unexpected("Unknown window theme: " + **theme);
                            }
                            // Even an unchanged value makes GTK reload its theme, some tens of milliseconds on the
                            // thread that also serves the page's files and replies; the page asks at every start.
                            GtkSettings* gtk_settings = gtk_settings_get_default();
                            gboolean current = FALSE;
                            g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &current, nullptr);
                            if (current != prefer_dark)
                              g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
                            return "null";
                          });
  shell_commands_.emplace("resource.close",
                          [text_error, reader](DesktopApp& app, const Json& args) -> ShellCommandResult {
                            auto rid = reader(args).required_u32("rid");
                            if (!rid) return std::unexpected(text_error(rid.error()));
                            if (app.resources_.erase(*rid) == 0)
                              return std::unexpected("Resource " + std::to_string(*rid) + " does not exist.");
                            return "null";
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
  app->command_handler_ = std::move(command_handler_);

  LinkOpener opener;
  for (const auto& plugin : app->plugins_) {
    if (plugin.link_opener && !opener) opener = plugin.link_opener;
    for (const auto& [name, command] : plugin.commands) app->shell_commands_.emplace(name, command);
    for (const auto& [name, command] : plugin.async_commands) app->async_shell_commands_.emplace(name, command);
  }
  app->register_builtin_commands();
  auto bridge_key = new_bridge_key();
  if (!bridge_key) return std::unexpected(bridge_key.error());
  app->bridge_key_ = std::move(*bridge_key);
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

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      app->web_context_, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<const DesktopApp*>(self)->serve(request); },
      app.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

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
