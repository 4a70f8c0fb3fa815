/*
 * Carries one run from its first progress event to its stored end. Worker threads take servers
 * from a shared queue and hand each to check_one_server, while the shared progress state gathers
 * the counts. Once the workers are joined, the run is either dropped silently because the program
 * is exiting, or its counts and final status are written together. An end that cannot be written
 * is kept in the scheduler's notes. The run leaves the registry before its end is announced.
 */
#include "health/runs/health_run.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include "core/logging.h"
#include "health/runs/run_progress.h"
#include "health/runs/scheduler.h"
#include "health/runs/server_check.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/server_list.h"
#include "records/settings.h"
#include "util/time.h"

namespace corvane {

namespace {

// Keeps the setting within 1 to 10: 0 becomes 1, so that a run can make progress, 4 stays 4 and 25
// becomes 10.
std::uint32_t permits_for(std::uint32_t concurrency) {
  return concurrency == 0 ? 1 : std::min<std::uint32_t>(concurrency, 10);
}

// The run's end as this session knows it, for a row that could not be made to say it.
HealthRun ended_run(HealthRun run, RunStatus status, const std::string& finished_at, const RunCounters& counts,
                    std::optional<std::string> storage_error) {
  const auto as_i64 = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  run.status = status;
  run.finished_at = finished_at;
  // The larger of the row's count and the session's count is kept, so an ending never lowers a
  // number the row already showed: 3 in the row and 10 counted give 10.
  run.completed = std::max(run.completed, as_i64(counts.completed));
  run.succeeded = std::max(run.succeeded, as_i64(counts.succeeded));
  run.failed = std::max(run.failed, as_i64(counts.failed));
  run.cancelled = std::max(run.cancelled, as_i64(counts.cancelled));
  run.skipped = std::max(run.skipped, as_i64(counts.skipped));
  run.storage_error = std::move(storage_error);
  return run;
}

}  // namespace

// The checks of one run: a fixed number of workers take them in order from one queue, so a run
// of thousands of servers costs as many threads as its concurrency allows.
void run_health_run(const std::shared_ptr<HealthScheduler>& scheduler,
                    const std::shared_ptr<const AppSettings>& settings, HealthRun run,
                    std::vector<ServerListItem> servers, std::stop_token token,
                    const std::shared_ptr<RunProgressState>& progress) {
  // A copy, because `run` may be moved into its ending below while the id is still needed to
  // unregister.
  const std::string run_id = run.id;
  progress->emit(*scheduler->events(), RunStatus::running, std::nullopt, scheduler->demo());

  std::mutex queue_mutex;
  std::deque<ServerListItem> queue(std::make_move_iterator(servers.begin()), std::make_move_iterator(servers.end()));
  // No more threads than servers: a concurrency of 8 with 3 servers starts 3. With an empty queue
  // no worker starts and the run goes straight to its end.
  const std::size_t worker_count = std::min<std::size_t>(permits_for(settings->concurrency), queue.size());
  const CheckContext context{scheduler, settings, progress, token};
  {
    // Leaving this inner block joins the workers. The queue, its mutex and the context are
    // declared outside it because the workers use them by reference until then.
    std::vector<std::jthread> workers;
    workers.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
      workers.emplace_back([&] {
        // Only an empty queue ends the loop, not a stop request. After a cancellation the
        // remaining servers still go through check_one_server, which has the token in its context.
        while (true) {
          std::optional<ServerListItem> next;
          {
            // Held just long enough to take one server; the check itself runs outside the lock, or
            // the workers would wait for each other.
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) return;
            next = std::move(queue.front());
            queue.pop_front();
          }
          check_one_server(context, *next);
        }
      });
    }
  }

  // An exit is no one's cancellation: such a run writes and announces nothing, and the next
  // start marks it interrupted.
  const bool stopped = token.stop_requested();
  // Shutdown is tested first, so a run that the user cancelled just before the exit is also left
  // without an end. The registry must be asked before unregistering, which drops the user's mark.
  if (scheduler->runs().shutting_down() || (stopped && !scheduler->runs().cancelled_by_user(run_id))) {
    scheduler->runs().unregister_run(run_id);
    return;
  }
  const RunStatus final_status = stopped ? RunStatus::cancelled : RunStatus::completed;
  // Read after the join, so no check can still change the totals.
  const RunCounters counts = progress->counters();
  const std::string finished_at = now_rfc3339();
  // One transaction for counts and status, so the row cannot say it ended while it still shows
  // older counts.
  auto stored = scheduler->db()->step([&](Connection& c) -> Result<void> {
    return c.transaction([&](Connection& tx) -> Result<void> {
      CVN_TRY(update_health_run_counts(tx, run_id, counts));
      return finish_health_run(tx, run_id, final_status, finished_at);
    });
  });
  if (!stored && stored.error().kind == ErrorKind::cancelled) {
    scheduler->runs().unregister_run(run_id);
    return;
  }
  if (!stored) {
    log_event(LogLevel::error, "corvane_lib::health::scheduler", "failed to store the end of a health run",
              {LogField::display("error", stored.error().message)});
    // The progress state is told first: the last event then carries the reason, and the ending
    // below takes its storage error from there, which is the run's earliest one. The notes outlive
    // this task and answer for the row until a later write succeeds.
    const std::string why = "The end of this run could not be stored: " + stored.error().message;
    progress->note_storage_error(why);
    scheduler->notes().note_storage_error(run_id, why);
    scheduler->notes().note_unstored_ending(
        ended_run(std::move(run), final_status, finished_at, counts, progress->storage_error()));
  }
  // Unregistered before the events, so that whoever reacts to them no longer finds the run under
  // way.
  scheduler->runs().unregister_run(run_id);
  progress->emit(*scheduler->events(), final_status, std::nullopt, scheduler->demo());
  scheduler->events()->emit_data_changed("health");
}

}  // namespace corvane
