// health/runs/: health runs: scheduler, one server's check, progress, results; start here.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "records/events.h"
#include "records/health_run.h"
#include "util/owned_threads.h"

namespace corvane {

class Database;
struct SshService;

// Runs of health checks: the registry of running runs with their cancellation, and the one
// in-flight set that keeps a server out of two runs at once.
class HealthScheduler : public std::enable_shared_from_this<HealthScheduler> {
 public:
  HealthScheduler(std::shared_ptr<Database> db, std::shared_ptr<SshService> ssh,
                  std::shared_ptr<HealthEventSink> events, bool demo)
      : db_(std::move(db)), ssh_(std::move(ssh)), events_(std::move(events)), demo_(demo) {}

  const std::shared_ptr<Database>& db() const { return db_; }
  const std::shared_ptr<SshService>& ssh() const { return ssh_; }
  const std::shared_ptr<HealthEventSink>& events() const { return events_; }
  bool demo() const { return demo_; }

  // Loads the requested servers and the settings, skips what cannot or need not be checked,
  // writes the run row, starts the run on a thread of this scheduler's and answers the row at once.
  Result<HealthRun> start_health_run(RunScope scope, const std::vector<std::string>& server_ids,
                                     std::optional<std::string> scope_ref);

  // Registers a run's token; the run's task unregisters it when it ends.
  std::stop_token register_run(const std::string& run_id);
  void unregister_run(const std::string& run_id);
  // The user's cancellation: true when a run with this id is registered; its token is cancelled.
  bool cancel_run(std::string_view run_id);
  bool cancelled_by_user(std::string_view run_id) const;
  // The program is ending: every registered run is stopped, and none of them writes or announces
  // an end, so the next start finds them interrupted, never cancelled. The entries stay until
  // their tasks end.
  void shut_down();
  bool shutting_down() const;
  // After shut_down and once the checks' children are gone: waits for the runs' threads until
  // `deadline`; whether none is left.
  bool wait_for_runs(std::chrono::steady_clock::time_point deadline);
  bool is_registered(std::string_view run_id) const;

  // What this session knows of a run beyond its row: why some of its readings could not be
  // stored, and the end its row could not be made to say.
  void note_storage_error(const std::string& run_id, const std::string& message);
  std::optional<std::string> storage_error(std::string_view run_id) const;
  void note_unstored_ending(HealthRun ending);
  // The row as this session knows it: a row still "running" whose end could not be stored
  // answers that end.
  HealthRun as_known(HealthRun row) const;
  bool has_unstored_ending(std::string_view run_id) const;
  // Writes the ends that could not be stored before; those that still fail stay for next time.
  void store_unstored_endings();

  // Claims a server for one check; false when some run is already checking it.
  bool claim_server(const std::string& server_id);
  void release_server(const std::string& server_id);
  bool is_in_flight(std::string_view server_id) const;

 private:
  std::shared_ptr<Database> db_;
  std::shared_ptr<SshService> ssh_;
  std::shared_ptr<HealthEventSink> events_;
  bool demo_;

  mutable std::mutex in_flight_mutex_;
  std::set<std::string, std::less<>> in_flight_;
  struct RunEntry {
    std::stop_source source;
    bool cancelled_by_user = false;
  };
  mutable std::mutex runs_mutex_;
  std::map<std::string, RunEntry, std::less<>> runs_;
  bool shutting_down_ = false;

  struct RunNote {
    std::optional<std::string> storage_error;
    std::optional<HealthRun> unstored_ending;
  };
  mutable std::mutex notes_mutex_;
  std::map<std::string, RunNote, std::less<>> notes_;

  // Last, so that the runs are joined before anything they use goes.
  OwnedThreads run_threads_;
};

// A server that a run claimed when it queued its check, released when this ends.
class ClaimedServer {
 public:
  ClaimedServer(HealthScheduler& scheduler, std::string server_id)
      : scheduler_(&scheduler), server_id_(std::move(server_id)) {}
  ClaimedServer(const ClaimedServer&) = delete;
  ClaimedServer& operator=(const ClaimedServer&) = delete;
  ~ClaimedServer() { scheduler_->release_server(server_id_); }

 private:
  HealthScheduler* scheduler_;
  std::string server_id_;
};

}  // namespace corvane
