/*
 * Starts and stops live sessions by handing the shared services in the application state to the
 * live view code.
 */
#include "commands/live_commands.h"

#include "app/app_state.h"
#include "health/live/live_start.h"

namespace corvane {

CommandReply start_live_session_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  // Bundles what a session needs from the state with the calling page; the limits and demo timing
  // are left value-initialized, so their types' own defaults apply.
  const LiveViewContext context{
      .db = state->db,
      .ssh = state->ssh,
      .sessions = state->live_sessions,
      .sink = state->live_events,
      .demo = state->demo_mode,
      .limits = {},
      .demo_timing = {},
      .page = args.page(),
  };
  const auto started = CVN_TRY(start_live_session(context, server_id), reply_error);
  return reply_value(write_live_session_info(started));
}

CommandReply stop_live_session_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto session_id = CVN_TRY(args.text("sessionId"), reply_plain);
  // A false from stop is answered as plain JSON, not as an error.
  return reply_value(state->live_sessions->stop(session_id) ? "true" : "false");
}

}  // namespace corvane
