#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "commands/dispatcher.h"
#include "shell/app_context.h"
#include "shell/gtk/bridge_reply.h"
#include "shell/gtk/desktop_shell.h"
#include "shell/gtk/plugin.h"
#include "util/owned_threads.h"

namespace corvane {

enum class RunEvent { exit_requested, exit };

using SetupHook = std::function<std::expected<void, std::string>(const std::shared_ptr<AppHandle>&)>;
using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, std::string_view command,
                                          std::string args_json, ReplyFn, ReplyPartFn)>;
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
  // Main thread only.
  std::uint32_t add_resource(std::shared_ptr<ShellResource> resource);
  std::shared_ptr<ShellResource> resource(std::uint32_t rid) const;

 private:
  friend class ShellBuilder;

  void activate();
  void create_main_window();
  WebKitUserContentManager* create_content_manager();
  void emit_run_event(RunEvent event);
  void start_automation(WebKitAutomationSession* session);

  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) const;
  bool navigation_allowed(std::string_view address) const;
  void serve(WebKitURISchemeRequest* request) const;
  // Whether a bridge message comes from the main frame of the program's own page.
  bool from_own_page(JSCValue* message) const;
  void receive_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void run_shell_command(std::string_view name, std::string_view args_json, ShellSettle settle);
  void register_builtin_commands();

  AppContext context_;
  LaunchOptions options_;
  std::vector<ShellPlugin> plugins_;
  SetupHook setup_;
  CommandHandler command_handler_;
  RunEventHandler on_event_;

  std::shared_ptr<EventHub> events_;
  std::shared_ptr<DesktopShell> shell_;
  std::shared_ptr<AppHandle> handle_;
  std::map<std::string, ShellCommand, std::less<>> shell_commands_;
  std::map<std::string, AsyncShellCommand, std::less<>> async_shell_commands_;
  std::map<std::uint32_t, std::shared_ptr<ShellResource>> resources_;
  std::uint32_t next_rid_ = 1;
  std::string program_path_;
  // Known only to the script injected into the program's own page; every message must carry it.
  std::string bridge_key_;
  // Replies on their way to the page in parts.
  PartedReplies parted_replies_;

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
