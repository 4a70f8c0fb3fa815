/*
 * Starts the desktop program and ends its process. Logging is set up first, then the builder
 * collects plugins, setup and the command handler, the context is built on a thread of its own,
 * and the built application runs its loop. A failure on the way prints one line to stderr and
 * exits with 101. Every way out goes through end_process, so objects still alive in run are not
 * destroyed.
 */
#include "shell/gtk/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/run_events.h"
#include "app/setup.h"
#include "commands/dispatcher.h"
#include "core/logging.h"
#include "shell/app_context.h"
#include "shell/frame_transport.h"
#include "shell/glib_log_forwarding.h"
#include "shell/gtk/desktop_app.h"
#include "shell/gtk/embedded_asset_table.h"
#include "util/stack_thread.h"

namespace corvane {

namespace {

// The error text below names this size as 8MiB; change both together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Ends the process without running static destructors: command, check and live threads may still
// be running and must not meet a torn-down logger or state.
[[noreturn]] void end_process(int status) {
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

void on_run_event(const AppHandle& app, RunEvent event) {
  switch (event) {
    case RunEvent::exit_requested: on_exit_requested(app); return;
    // The process ends right after this: no child may outlive it.
    case RunEvent::exit: end_background_work(app); return;
  }
}

AppContext build_context_on_large_stack() {
  // Filled by the other thread: empty until the build has returned, then either the context or its
  // error text.
  std::optional<std::expected<AppContext, std::string>> built;
  const auto thread = run_on_thread_with_stack(kContextStackBytes, "cvn-context",
                                               [&] { built = build_app_context(embedded_asset_table()); });
  if (!thread) {
    // Two failures are told apart here: the thread never started, or it started and did not finish
    // its work.
    if (thread.error().kind == StackThreadError::Kind::not_started) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().message.c_str());
    } else {
      std::fprintf(stderr, "the shell configuration could not be built: %s\n", thread.error().message.c_str());
    }
    end_process(101);
  }
  // The thread ended well, so `built` is taken as filled; the build itself may still have failed.
  if (!built->has_value()) {
    std::fprintf(stderr, "the shell configuration could not be built: %s\n", built->error().c_str());
    end_process(101);
  }
  // The first star opens the optional, the second the expected; both were checked above.
  return std::move(**built);
}

}  // namespace

void run(int argc, char** argv) {
  choose_frame_transport();
  install_logger_from_environment(STDOUT_FILENO);
  forward_glib_logs();

  ShellBuilder builder;
  builder.plugin(navigation_guard_plugin())
      .plugin(opener_plugin())
      .plugin(process_plugin())
      .plugin(updater_plugin())
      .setup(setup_app)
      .command_handler(dispatch_command);

  AppContext context = build_context_on_large_stack();
  auto app = builder.build(std::move(context), parse_launch_options(argc, argv));
  if (!app) {
    std::fprintf(stderr, "error while building Corvane: %s\n", app.error().c_str());
    end_process(101);
  }
  end_process((*app)->run(on_run_event));
}

void app_main(int argc, char** argv) { run(argc, argv); }

}  // namespace corvane
