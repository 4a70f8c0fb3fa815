/*
 * Opens SSH sessions in the user's chosen terminal app and lists the terminal apps as JSON. The
 * request is checked and the terminal settled once, then each server's stored settings are turned
 * into a target, resolved by ssh and launched. Errors travel up as a Result until the command
 * turns them into a reply.
 */
#include "commands/terminal_commands.h"

#include "app/app_state.h"
#include "commands/load_ssh_target.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/settings.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/ssh_service.h"
#include "ssh/ssh_target.h"
#include "ssh/terminal_apps.h"
#include "ssh/terminal_launcher.h"

namespace corvane {

namespace {

// The refusal text below spells this number out, so the two have to change together.
constexpr std::size_t kMaxSessionsPerCall = 10;

// One server's session: its settings, its name, the target, what ssh -G makes of it, the launch.
Result<void> open_terminal_session(const AppState& state, const InstalledTerminal& terminal,
                                   const std::string& server_id) {
  const SshTools& tools = *state.ssh->tools;
  // The settings it loads along are not needed for a session.
  const SshConfig config = CVN_TRY(load_ssh_target_for_server(state, server_id)).first;
  const Server server = CVN_TRY(state.db->step([&](Connection& c) { return fetch_server(c, server_id); }));
  const SshTarget target = CVN_TRY(target_from_settings(config, tools.home));
  // Comes before the script is written, so a target that cannot be resolved leaves no file behind.
  const auto effective = CVN_TRY(resolve_effective_ssh_config(*state.ssh->runner, tools.ssh, target));
  const auto ssh_args = terminal_ssh_args(target, effective, tools.known_hosts);
  std::optional<std::filesystem::path> script;
  // Only a terminal that is launched by opening a script gets one; for the others `script` stays
  // empty.
  if (terminal.app.launch == TerminalLaunch::OpenScript) {
    script = CVN_TRY(write_session_script(state.data_dir, session_script_text(server.name, tools.ssh, ssh_args)));
    // Scheduled before the launch, so the script is also removed when the launch fails. The
    // lifetime has to leave the terminal enough time to read the file.
    remove_session_script_later(*state.terminal_threads, *script, state.session_script_lifetime);
  }
  return launch_terminal(*state.terminal_threads, terminal,
                         terminal_launch_args(terminal, tools.ssh, ssh_args, script));
}

}  // namespace

Result<std::int64_t> open_terminal_sessions(const AppState& state, const std::vector<std::string>& server_ids) {
  if (state.demo_mode) {
    return fail(AppError::validation("Opening a terminal is disabled in demo mode (the servers are fictional)."));
  }
  // Refuses the whole call before any session opens: 0 or 11 ids fail, 1 and 10 pass. Repeated ids
  // are not merged, so each one gets a session.
  if (server_ids.empty() || server_ids.size() > kMaxSessionsPerCall) {
    return fail(AppError::validation("Open SSH for 1 to 10 servers at a time."));
  }
  const auto loaded = CVN_TRY(fetch_settings(*state.db));
  const auto app = find_terminal_app(loaded.settings.preferred_terminal);
  if (!app) return fail(AppError::validation("Choose a terminal app in Settings."));
  // Found once: every session of the call goes to the same program.
  const auto terminal = find_installed_terminal(*app, state.ssh->tools->home);
  if (!terminal) {
    return fail(AppError::validation(std::string(app->name) +
                                     " isn't installed. Pick another terminal in Settings → Terminal."));
  }
  std::int64_t opened = 0;
  for (const std::string& server_id : server_ids) {
    // A failure returns the error in place of the count, so a count that does come back equals
    // server_ids.size().
    CVN_TRY(open_terminal_session(state, *terminal, server_id));
    ++opened;
  }
  return opened;
}

CommandReply list_terminal_apps_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  return reply_value(terminal_apps_json(state->ssh->tools->home));
}

CommandReply open_ssh_terminal_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_ids = CVN_TRY(args.text_list("serverIds"), reply_plain);
  const auto opened = CVN_TRY(open_terminal_sessions(*state, server_ids), reply_error);
  // Decimal digits are already a JSON number, so three sessions give `3` without a writer.
  return reply_value(std::to_string(opened));
}

}  // namespace corvane
