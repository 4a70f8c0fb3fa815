#include "health/runs/server_check.h"

#include <array>
#include <chrono>

#include "core/logging.h"
#include "health/collector/collector_output.h"
#include "health/collector/collector_script.h"
#include "health/evaluation/evaluate_health.h"
#include "health/evaluation/expected_services.h"
#include "health/runs/check_results.h"
#include "health/runs/scheduler.h"
#include "persistence/repositories/server_list.h"
#include "records/evaluation.h"
#include "records/settings.h"
#include "ssh/local_fault.h"
#include "ssh/logged_ssh_run.h"
#include "ssh/resolve_ssh_target.h"
#include "ssh/ssh_failure.h"
#include "ssh/ssh_service.h"
#include "util/utf8.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t whole_millis(std::chrono::nanoseconds elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Everything from resolving the target to a classified or parsed result.
CheckOutcome run_check(const CheckContext& context, const ServerListItem& item, std::stop_token token) {
  const HealthScheduler& scheduler = *context.scheduler;
  const AppSettings& settings = *context.settings;
  const auto started = Clock::now();
  const auto elapsed_ms = [&] { return whole_millis(Clock::now() - started); };

  auto resolved = resolve_ssh_target(*scheduler.ssh(), *item.ssh, settings);
  if (!resolved) {
    // Resolving fails as internal only when this computer could not start ssh at all.
    if (resolved.error().kind == ErrorKind::internal) {
      return CheckOutcome{
          CheckOutcome::ConnectionFailed{resolved.error().message, std::string(local_start_fault_hint()),
                                         SshFailureKind::ssh_error, ConnectivityState::error, "", elapsed_ms()}};
    }
    return CheckOutcome{CheckOutcome::ConnectionFailed{resolved.error().message, "Review this server's SSH settings.",
                                                       CheckFailureKind::configuration,
                                                       ConnectivityState::unsupported_configuration, "", elapsed_ms()}};
  }
  if (token.stop_requested()) return CheckOutcome{CheckOutcome::Cancelled{}};

  const std::uint64_t budget_secs =
      static_cast<std::uint64_t>(settings.ssh_connect_timeout_secs) + settings.ssh_command_timeout_secs;
  // ssh's own log goes to a file of ours, apart from what the server and the remote command
  // print; its note of the login tells a failed session from a failed login.
  const std::array<std::string, 2> remote_words = {"sh", "-s"};
  const LoggedSshRun run = run_logged_ssh(*scheduler.ssh(), std::move(*resolved), remote_words,
                                          std::string(collector_script()), std::chrono::seconds(budget_secs), token);
  const CommandOutput& output = run.output;
  const std::uint64_t duration = elapsed_ms();

  if (output.cancelled) return CheckOutcome{CheckOutcome::Cancelled{}};
  std::optional<std::uint64_t> latency;
  if (output.first_output_after) latency = whole_millis(*output.first_output_after);
  if (output.spawn_error) {
    if (is_local_start_fault(output.spawn_errno)) {
      return CheckOutcome{CheckOutcome::ConnectionFailed{
          local_start_fault_message(scheduler.ssh()->tools->ssh, output.spawn_errno),
          std::string(local_start_fault_hint()), SshFailureKind::ssh_error, ConnectivityState::error, "", duration}};
    }
    return CheckOutcome{CheckOutcome::ConnectionFailed{*output.spawn_error, "Install the OpenSSH client.",
                                                       CheckFailureKind::ssh_unavailable, ConnectivityState::error, "",
                                                       duration}};
  }
  const bool has_output = !output.stdout.empty();
  const bool passed = !output.timed_out && output.exit_code != std::optional<std::int32_t>(255) &&
                      (has_output || output.exit_code == std::optional<std::int32_t>(0));
  if (passed) {
    auto report = parse_collector_output(to_valid_utf8(output.stdout));
    if (report) return CheckOutcome{CheckOutcome::Collected{std::move(*report), duration, latency}};
    return CheckOutcome{CheckOutcome::CollectorFailed{collector_error_kind(report.error()),
                                                      collector_error_text(report.error()), duration, latency}};
  }
  const SshFailure failure = classify_logged_ssh_failure(run, has_output);
  if (failure.kind == SshFailureKind::command_timed_out) {
    return CheckOutcome{CheckOutcome::CollectorFailed{
        CheckFailureKind::collector_timeout,
        "Connected, but diagnostics did not finish within " + std::to_string(budget_secs) + "s.", duration, latency}};
  }
  return CheckOutcome{CheckOutcome::ConnectionFailed{failure.message, failure.hint, failure.kind, failure.state,
                                                     logged_ssh_detail(run), duration}};
}

// Stores the attempt; whether the check still has a result. A refused reading counts as a failure
// and says why, in the result and, where the database can still write, beside the run's other
// failures. The program closing, or the server removed meanwhile, leaves the check without a
// result, as a cancellation does: neither is the server's fault nor the storage's.
bool store_attempt(const CheckContext& context, const CheckRecords& records, LastCheckResult& result) {
  HealthScheduler& scheduler = *context.scheduler;
  const auto server_removed = [&] {
    log_event(LogLevel::info, "corvane_lib::health::scheduler", "health sample not stored: its server was removed",
              {LogField::display("server_id", records.sample.server_id)});
    return false;
  };
  auto persisted = persist_check_result(*scheduler.db(), records);
  if (persisted) return *persisted == AttemptStored::stored || server_removed();
  const AppError& error = persisted.error();
  if (error.kind == ErrorKind::cancelled) {
    // The program is closing: the reading is dropped like any cancelled work.
    log_event(LogLevel::debug, "corvane_lib::health::scheduler", "health sample not stored",
              {LogField::display("reason", error.message)});
    return false;
  }
  log_event(LogLevel::error, "corvane_lib::health::scheduler", "failed to persist health sample",
            {LogField::display("error", error.message)});
  const std::string why = "The readings could not be stored: " + error.message;
  // A database that refused only this reading still keeps why; one that writes nothing has said
  // so already, and this session remembers it below.
  auto reason = persist_unstored_reason(*scheduler.db(), records, why);
  if (reason && *reason == AttemptStored::server_removed) return server_removed();
  // A result nobody can read back is no success, whatever the server said.
  result.successful = false;
  result.message = why;
  context.progress->note_storage_error(why);
  scheduler.notes().note_storage_error(context.progress->run_id(), why);
  return true;
}

}  // namespace

void check_one_server(const CheckContext& context, const ServerListItem& item) {
  HealthScheduler& scheduler = *context.scheduler;
  const std::string server_id = item.server.id;
  const std::string server_name = item.server.name;
  std::optional<LastCheckResult> last_result;

  {
    const ClaimedServer claim(scheduler.in_flight(), server_id);
    if (!context.run_token.stop_requested()) {
      context.progress->add_in_flight(server_id, server_name);
      context.progress->emit(*scheduler.events(), RunStatus::running, std::nullopt, scheduler.demo());

      CheckOutcome outcome = run_check(context, item, context.run_token);
      if (!std::holds_alternative<CheckOutcome::Cancelled>(outcome.value)) {
        std::optional<Evaluation> evaluation;
        if (const auto* collected = std::get_if<CheckOutcome::Collected>(&outcome.value)) {
          auto stored = fetch_service_expectations(*scheduler.db(), server_id);
          const auto expected = expected_services(item.server, stored ? *stored : decltype(stored)::value_type{});
          evaluation = evaluate_health(collected->report, context.settings->thresholds, expected);
        }
        CheckRecords records =
            build_check_records(outcome, evaluation, context.progress->run_id(), server_id, scheduler.demo());
        last_result = LastCheckResult{server_id, server_name, records.sample.status, records.sample.successful,
                                      records.sample.evaluation.summary};
        if (!store_attempt(context, records, *last_result)) last_result.reset();
      }
    }
  }
  using Ending = RunProgressState::Ending;
  context.progress->finish_check(
      server_id, !last_result ? Ending::cancelled : (last_result->successful ? Ending::succeeded : Ending::failed));
  // The run's final write carries the same or larger counts; a stale row until then is harmless.
  if (auto counted = record_run_counts(*scheduler.db(), context.progress->run_id(), context.progress->counters());
      !counted) {
    log_event(LogLevel::debug, "corvane_lib::health::scheduler", "run counts not written yet",
              {LogField::display("error", counted.error().message)});
  }
  context.progress->emit(*scheduler.events(), RunStatus::running, last_result, scheduler.demo());
}

}  // namespace corvane
