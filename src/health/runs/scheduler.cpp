/*
 * Starts a run: loads the servers, claims those it can check, writes the run's row and hands the
 * work to a thread. The claims come before the row because the row records how many servers were
 * skipped, so a failed insert has to give them back. The caller gets the row as first stored,
 * while the thread goes on with its own copy.
 */
#include "health/runs/scheduler.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "health/runs/health_run.h"
#include "health/runs/run_progress.h"
#include "persistence/db.h"
#include "persistence/repositories/health_runs.h"
#include "persistence/repositories/server_list.h"
#include "persistence/repositories/settings.h"
#include "records/settings.h"

namespace corvane {

namespace {

struct RunInputs {
  std::vector<ServerListItem> servers;
  AppSettings settings;
};

// Servers loaded per database step: the lock is let go between steps, so a run over a large
// fleet holds other commands for one step at a time, never for the whole load.
constexpr std::size_t kServersPerLoadStep = 250;

// The requested servers that exist, each occurrence once more for a repeated id, in the order
// of the ids; unknown ids are left out.
Result<std::vector<ServerListItem>> load_requested_servers(Database& db, const std::vector<std::string>& ids) {
  std::vector<ServerListItem> servers;
  servers.reserve(ids.size());
  for (std::size_t start = 0; start < ids.size(); start += kServersPerLoadStep) {
    // The last chunk is cut to what is left: 600 ids are loaded as 250, 250 and 100.
    const auto chunk = std::span(ids).subspan(start, std::min(kServersPerLoadStep, ids.size() - start));
    auto loaded = CVN_TRY(db.step([&](Connection& c) { return fetch_servers_for_run(c, chunk); }));
    std::ranges::move(loaded, std::back_inserter(servers));
  }
  return servers;
}

}  // namespace

Result<HealthRun> HealthScheduler::start_health_run(RunScope scope, const std::vector<std::string>& server_ids,
                                                    std::optional<std::string> scope_ref) {
  // Ends left over from earlier runs get another try first; one that still fails does not keep the
  // new run from starting.
  notes_.store_unstored_endings(*db_);
  auto servers = CVN_TRY(load_requested_servers(*db_, server_ids));
  auto loaded_settings = CVN_TRY(db_->step([](Connection& c) { return fetch_settings(c); }));
  RunInputs inputs{std::move(servers), std::move(loaded_settings.settings)};
  // Refused before anything is claimed or written, so there is nothing to undo.
  if (inputs.servers.empty()) return fail(AppError::validation("No servers to check."));

  // Counts the servers found, not the ids given: 5 ids with 1 unknown make 4 requested.
  const std::uint64_t requested = inputs.servers.size();
  std::uint64_t skipped = 0;
  std::vector<ServerListItem> to_check;
  in_flight_.claim_together([&](const auto& claim) {
    for (auto& item : inputs.servers) {
      // The claim is tested last, so a server without ssh settings or an archived one is skipped
      // without being claimed. A repeated id fails its second claim and counts as skipped too.
      if (!item.ssh || item.server.dizoz_state == DizozState::archived || !claim(item.server.id)) {
        ++skipped;
        continue;
      }
      to_check.push_back(std::move(item));
    }
  });

  auto run = db_->step([&](Connection& c) -> Result<HealthRun> {
    auto inserted = CVN_TRY(insert_health_run(c, scope, scope_ref, static_cast<std::int64_t>(requested), demo_));
    RunCounters counts;
    // The same starting counts as RunProgressState sets, so the row and the events agree from the
    // beginning.
    counts.completed = skipped;
    counts.skipped = skipped;
    CVN_TRY(update_health_run_counts(c, inserted.id, counts));
    return fetch_health_run(c, inserted.id);
  });
  if (!run) {
    // No task will exist to release these claims, and without this the servers would be skipped by
    // later runs. Servers claimed by another run are not in `to_check` and stay claimed.
    in_flight_.release_each(to_check, [](const ServerListItem& item) -> const std::string& { return item.server.id; });
    return fail(run.error());
  }

  // Registered before the thread starts, so the run can be cancelled at once and its task cannot
  // unregister before it was registered.
  std::stop_token token = runs_.register_run(run->id);
  auto settings = std::make_shared<const AppSettings>(std::move(inputs.settings));
  auto progress = std::make_shared<RunProgressState>(run->id, scope, requested, skipped);
  // The captured `self` keeps the scheduler alive until the task ends. The thread's own stop token
  // goes unused, since the run obeys the one from the registry. With all servers skipped the task
  // still runs and simply writes the end.
  run_threads_.start([self = shared_from_this(), settings = std::move(settings), started = *run,
                      to_check = std::move(to_check), token = std::move(token),
                      progress = std::move(progress)](std::stop_token) mutable {
    run_health_run(self, settings, std::move(started), std::move(to_check), std::move(token), progress);
  });
  return std::move(*run);
}

// The runs do not listen to their threads' stop tokens; to end them early, they have to be stopped
// through the registry.
bool HealthScheduler::wait_for_runs(std::chrono::steady_clock::time_point deadline) {
  return run_threads_.stop_and_join(deadline);
}

}  // namespace corvane
