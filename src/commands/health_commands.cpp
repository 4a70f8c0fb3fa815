/*
 * Starts, cancels and reads health runs for the page. A start handler settles on a list of server
 * ids, hands it to the scheduler with a scope, and answer_run turns the run or the refusal into
 * the reply. The reading handlers fetch stored runs in one database step, then pass them through
 * the scheduler's notes before writing them. A failing CVN_TRY ends the handler at once: argument
 * and state failures go through reply_plain, database failures through reply_error.
 */
#include "commands/health_commands.h"

#include <algorithm>

#include "app/app_state.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/health_samples.h"
#include "persistence/repositories/servers.h"
#include "util/json_writer.h"

namespace corvane {

namespace {

CommandReply answer_run(Result<HealthRun> run) {
  if (!run) return reply_error(std::move(run.error()));
  JsonWriter w;
  write_health_run(w, *run);
  return reply_value(w.take());
}

}  // namespace

std::int64_t health_run_list_limit(std::optional<std::int64_t> requested) {
  if (!requested) return 50;
  // An out-of-range limit is adjusted rather than refused: 0 becomes 1 and 9000 becomes 500.
  return std::clamp<std::int64_t>(*requested, 1, 500);
}

CommandReply check_server_health_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_id = CVN_TRY(args.text("serverId"), reply_plain);
  return answer_run(state->scheduler->start_health_run(RunScope::server, {server_id}, server_id));
}

CommandReply check_selected_health_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto server_ids = CVN_TRY(args.text_list("serverIds"), reply_plain);
  // The size is tested before duplicates are dropped, so 5001 copies of one id are refused
  // although they name a single server.
  if (server_ids.empty() || server_ids.size() > 5000) {
    return reply_error(AppError::validation("Select between 1 and 5000 servers."));
  }
  // std::unique drops only equal neighbours, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b. The scheduler therefore gets the ids in sorted order, not in the order they
  // were sent.
  std::stable_sort(server_ids.begin(), server_ids.end());
  server_ids.erase(std::unique(server_ids.begin(), server_ids.end()), server_ids.end());
  return answer_run(state->scheduler->start_health_run(RunScope::selected, server_ids, std::nullopt));
}

CommandReply check_company_health_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto account_id = CVN_TRY(args.text("accountId"), reply_plain);
  const auto ids = CVN_TRY(
      state->db->step([&](Connection& c) { return fetch_active_account_server_ids(c, account_id); }), reply_error);
  if (ids.empty()) return reply_error(AppError::validation("This company has no servers to check."));
  return answer_run(state->scheduler->start_health_run(RunScope::company, ids, account_id));
}

CommandReply check_all_health_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  const auto ids = CVN_TRY(state->db->step([](Connection& c) { return fetch_active_server_ids(c); }), reply_error);
  if (ids.empty()) {
    return reply_error(AppError::validation("No servers imported yet. Add a company and sync Dizoz first."));
  }
  return answer_run(state->scheduler->start_health_run(RunScope::all, ids, std::nullopt));
}

CommandReply cancel_health_run_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto run_id = CVN_TRY(args.text("runId"), reply_plain);
  // The reply is the bare JSON word for what cancel_run returned; false is a normal answer here,
  // not an error.
  return reply_value(state->scheduler->runs().cancel_run(run_id) ? "true" : "false");
}

CommandReply get_health_run_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto run_id = CVN_TRY(args.text("runId"), reply_plain);
  struct RunWithErrors {
    HealthRun run;
    std::vector<HealthError> errors;
  };
  // Run and errors are read together, and a failure of either read fails the whole command, so no
  // run is sent without its error list.
  auto found = CVN_TRY(state->db->step([&](Connection& c) -> Result<RunWithErrors> {
    auto run = CVN_TRY(fetch_health_run(c, run_id));
    auto errors = CVN_TRY(fetch_run_errors(c, run_id));
    return RunWithErrors{std::move(run), std::move(errors)};
  }),
                       reply_error);
  JsonWriter w;
  w.begin_object();
  w.key("run");
  // The row is passed through the notes first, so what the page gets may differ from what is
  // stored. Only found.run is moved from; found.errors is still needed below.
  write_health_run(w, state->scheduler->notes().as_known(std::move(found.run)));
  w.key("errors");
  w.begin_array();
  for (const auto& error : found.errors) write_health_error(w, error);
  w.end_array();
  w.end_object();
  return reply_value(w.take());
}

CommandReply list_health_runs_command(const CommandArgs& args) {
  auto state = CVN_TRY(args.state(), reply_plain);
  auto limit = CVN_TRY(args.optional_integer("limit"), reply_plain);
  auto runs = CVN_TRY(
      state->db->step([&](Connection& c) { return fetch_health_runs(c, health_run_list_limit(limit)); }), reply_error);
  JsonWriter w;
  w.begin_array();
  for (auto& run : runs) write_health_run(w, state->scheduler->notes().as_known(std::move(run)));
  w.end_array();
  return reply_value(w.take());
}

}  // namespace corvane
