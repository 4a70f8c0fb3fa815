#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "shell/app_context.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/gtk/plugin.h"
#include "shell/gtk/shell_registry.h"
#include "util/owned_threads.h"

namespace corvane {

enum class RunEvent { exit_requested, exit };

using SetupHook = std::function<std::expected<void, std::string>(const std::shared_ptr<AppHandle>&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent)>;

struct LaunchOptions {
  std::vector<std::string> arguments;  // as the program was started, for a restart
  bool automation = false;             // started by a WebDriver session with --automation
};

LaunchOptions parse_launch_options(int argc, char** argv);

class ShellBuilder;

// The GTK application with its one window and web view. Lives until the process ends.
class DesktopApp {
 public:
  DesktopApp() = default;  // filled in by ShellBuilder::build
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;
  ~DesktopApp() = default;

  // Runs the event loop; returns its exit status after the exit event was handled.
  int run(RunEventHandler on_event);

  // The display is gone and the window with it: ends the background work as an exit does, for
  // the process to end right after.
  void end_without_display();

  // Ends this process image and starts the program again; returns only the reason it could not.
  std::string restart();

  const AppContext& context() const { return context_; }
  bool automation() const { return options_.automation; }
  // The program file as it was at start; an installed update replaces what this names.
  const std::string& program_path() const { return program_path_; }
  // Events for the page, from any thread.
  const std::shared_ptr<DesktopShell>& shell() const { return shell_; }
  // Threads of the shell's commands that work off the main loop; waited for at the exit.
  OwnedThreads& shell_threads() { return shell_threads_; }
  const std::shared_ptr<AppHandle>& handle() const { return handle_; }
  // Main thread only.
  ShellRegistry& shell_registry() { return shell_registry_; }
  // The window and its view; none once it was closed.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  EventHub& events() const { return *events_; }
  // The system's choice of a dark theme when the window opened.
  gboolean initial_prefer_dark() const { return initial_prefer_dark_; }

 private:
  friend class ShellBuilder;

  void activate();
  void create_main_window();
  void emit_run_event(RunEvent event);
  void start_automation(WebKitAutomationSession* session);

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const;
  bool navigation_allowed(std::string_view address) const;

  AppContext context_;
  LaunchOptions options_;
  std::vector<ShellPlugin> plugins_;
  SetupHook setup_;
  RunEventHandler on_event_;

  std::shared_ptr<EventHub> events_;
  std::shared_ptr<DesktopShell> shell_;
  std::shared_ptr<AppHandle> handle_;
  ShellRegistry shell_registry_;
  AppScheme scheme_{context_};
  std::unique_ptr<BridgeReceiver> bridge_;
  std::string program_path_;

  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gboolean initial_prefer_dark_ = FALSE;
  bool activated_ = false;
  OwnedThreads shell_threads_;
};

class ShellBuilder {
 public:
  ShellBuilder& plugin(ShellPlugin plugin);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& command_handler(CommandHandler handler);
  // Fails when there is no display to open the window on.
  std::expected<std::unique_ptr<DesktopApp>, std::string> build(AppContext context, LaunchOptions options);

 private:
  std::vector<ShellPlugin> plugins_;
  SetupHook setup_;
  CommandHandler command_handler_;
};

}  // namespace corvane
