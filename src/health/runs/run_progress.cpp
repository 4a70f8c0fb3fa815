/*
 * Keeps the live counts and the list of servers being checked for one run, shared by its worker
 * threads under one mutex. A check enters with add_in_flight and leaves with finish_check, and
 * emit sends the state of that moment to the event sink.
 */
#include "health/runs/run_progress.h"

#include <algorithm>

namespace corvane {

RunProgressState::RunProgressState(std::string run_id, RunScope scope, std::uint64_t requested, std::uint64_t skipped)
    : run_id_(std::move(run_id)), scope_(scope), requested_(requested) {
  // Skipped servers count as completed from the start, so the total can reach the number
  // requested: with 10 requested and 2 skipped it begins at 2, and 8 checks bring it to 10.
  counters_.completed = skipped;
  counters_.skipped = skipped;
}

void RunProgressState::add_in_flight(const std::string& server_id, const std::string& server_name) {
  std::lock_guard lock(mutex_);
  in_flight_.push_back({server_id, server_name});
}

void RunProgressState::finish_check(const std::string& server_id, Ending ending) {
  std::lock_guard lock(mutex_);
  // List and counters change under the same lock, so no event shows a server as both finished and
  // in flight.
  std::erase_if(in_flight_, [&](const InFlightServer& server) { return server.server_id == server_id; });
  ++counters_.completed;
  switch (ending) {
    case Ending::succeeded: ++counters_.succeeded; break;
    case Ending::failed: ++counters_.failed; break;
    case Ending::cancelled: ++counters_.cancelled; break;
  }
}

RunCounters RunProgressState::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void RunProgressState::note_storage_error(const std::string& message) {
  std::lock_guard lock(mutex_);
  // Keeps the first message and ignores those after it.
  if (!storage_error_) storage_error_ = message;
}

std::optional<std::string> RunProgressState::storage_error() const {
  std::lock_guard lock(mutex_);
  return storage_error_;
}

void RunProgressState::emit(HealthEventSink& sink, RunStatus status, const std::optional<LastCheckResult>& last_result,
                            bool is_demo) const {
  // Held until the sink returns. The mutex is not recursive, so a sink must not call back into
  // this object from the same thread, and a slow one holds up the run's other checks.
  std::lock_guard lock(mutex_);
  const auto as_i64 = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  HealthRunProgress progress{
      .run_id = run_id_,
      .scope = scope_,
      .status = status,
      .requested = as_i64(requested_),
      .completed = as_i64(counters_.completed),
      .succeeded = as_i64(counters_.succeeded),
      .failed = as_i64(counters_.failed),
      .cancelled = as_i64(counters_.cancelled),
      .skipped = as_i64(counters_.skipped),
      .in_flight = in_flight_,
      .last_result = last_result,
      .is_demo = is_demo,
      .storage_error = storage_error_,
  };
  sink.emit_run_progress(progress);
}

}  // namespace corvane
