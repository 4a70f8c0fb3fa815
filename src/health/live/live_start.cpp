/*
 * Starts a live view: reads the server's SSH settings, registers a session and hands its stop
 * token to a task, either the demo or the real monitor over SSH. The session is registered before
 * the SSH target is resolved, so a stop that comes meanwhile already reaches the token the task
 * will get.
 */
#include "health/live/live_start.h"

#include "health/live/demo_live.h"
#include "health/live/live_monitor.h"
#include "persistence/db.h"
#include "persistence/repositories/settings.h"
#include "persistence/repositories/ssh_config.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/ssh_service.h"
#include "util/json_writer.h"
#include "util/uuid.h"

namespace corvane {

namespace {

struct LiveSshSettings {
  SshConfig ssh;
  AppSettings settings;
};

Result<LiveSshSettings> load_live_ssh_settings(Database& db, const std::string& server_id) {
  // Both reads share one database step; a server without SSH settings is refused here, in demo
  // mode too.
  return db.step([&](Connection& c) -> Result<LiveSshSettings> {
    auto ssh = CVN_TRY(fetch_ssh_config(c, server_id));
    if (!ssh) return fail(AppError::validation("Set up SSH for this server first."));
    auto loaded = CVN_TRY(fetch_settings(c));
    return LiveSshSettings{std::move(*ssh), std::move(loaded.settings)};
  });
}

}  // namespace

std::string write_live_session_info(const LiveSessionInfo& info) {
  JsonWriter w;
  w.begin_object();
  write_string_field(w, "sessionId", info.session_id);
  write_string_field(w, "serverId", info.server_id);
  write_u64_field(w, "intervalSecs", info.interval_secs);
  write_u64_field(w, "maxSeconds", info.max_seconds);
  write_bool_field(w, "demo", info.demo);
  w.end_object();
  return w.take();
}

Result<LiveSessionInfo> start_live_session(const LiveViewContext& context, const std::string& server_id) {
  // Loading comes before registration, so a failure here leaves the server's running session
  // alone.
  auto loaded = CVN_TRY(load_live_ssh_settings(*context.db, server_id));

  // The interval and length keep their defaults, 2 and 600, matching the script's 300 ticks of 2
  // seconds.
  LiveSessionInfo info{.session_id = new_uuid_string(), .server_id = server_id, .demo = context.demo};
  std::stop_token token = context.sessions->register_session(info.session_id, server_id, context.page);

  if (context.demo) {
    // The closure holds its own copies, including a share of the sink, because the task can
    // outlive the context.
    context.sessions->start_task(
        info.session_id, [session_id = info.session_id, sink = context.sink, token = std::move(token),
                          timing = context.demo_timing] { run_demo_live_session(session_id, *sink, token, timing); });
    return info;
  }

  auto resolved = resolve_ssh_target(*context.ssh, loaded.ssh, loaded.settings);
  if (!resolved) {
    // No task exists yet to remove the entry, so it is done here; the server's earlier sessions
    // have already ended.
    context.sessions->unregister(info.session_id);
    return fail(std::move(resolved.error()));
  }
  const std::vector<std::string> remote_words = {"sh", "-s"};
  LiveMonitorInputs inputs{
      .ssh_program = context.ssh->tools->ssh,
      .ssh_args = build_ssh_args(resolved->target, resolved->options, remote_words),
      .session_id = info.session_id,
      .connect_timeout = std::chrono::seconds(loaded.settings.ssh_connect_timeout_secs),
      .sink = context.sink,
      .token = std::move(token),
      .limits = context.limits,
  };
  context.sessions->start_task(info.session_id, [inputs = std::move(inputs)] { run_live_session(inputs); });
  return info;
}

}  // namespace corvane
