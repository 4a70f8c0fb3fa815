// health/runs/: health runs: scheduler, one server's check, progress, results; start here.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "health/runs/in_flight_servers.h"
#include "health/runs/run_notes.h"
#include "health/runs/run_registry.h"
#include "records/events.h"
#include "records/health_run.h"
#include "util/owned_threads.h"

namespace corvane {

class Database;
struct SshService;

// Starts runs of health checks and owns what they share: the registry of running runs with their
// cancellation, the one in-flight set that keeps a server out of two runs at once, and what this
// session knows of runs beyond their rows.
class HealthScheduler : public std::enable_shared_from_this<HealthScheduler> {
 public:
  HealthScheduler(std::shared_ptr<Database> db, std::shared_ptr<SshService> ssh,
                  std::shared_ptr<HealthEventSink> events, bool demo)
      : db_(std::move(db)), ssh_(std::move(ssh)), events_(std::move(events)), demo_(demo) {}

  const std::shared_ptr<Database>& db() const { return db_; }
  const std::shared_ptr<SshService>& ssh() const { return ssh_; }
  const std::shared_ptr<HealthEventSink>& events() const { return events_; }
  bool demo() const { return demo_; }

  RunRegistry& runs() { return runs_; }
  const RunRegistry& runs() const { return runs_; }
  InFlightServers& in_flight() { return in_flight_; }
  const InFlightServers& in_flight() const { return in_flight_; }
  RunNotes& notes() { return notes_; }
  const RunNotes& notes() const { return notes_; }

  // Loads the requested servers and the settings, skips what cannot or need not be checked,
  // writes the run row, starts the run on a thread of this scheduler's and answers the row at once.
  Result<HealthRun> start_health_run(RunScope scope, const std::vector<std::string>& server_ids,
                                     std::optional<std::string> scope_ref);

  // After the runs were shut down and once the checks' children are gone: waits for the runs'
  // threads until `deadline`; whether none is left.
  bool wait_for_runs(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<Database> db_;
  std::shared_ptr<SshService> ssh_;
  std::shared_ptr<HealthEventSink> events_;
  bool demo_;

  InFlightServers in_flight_;
  RunRegistry runs_;
  RunNotes notes_;

  // Last, so that the runs are joined before anything they use goes.
  OwnedThreads run_threads_;
};

}  // namespace corvane
