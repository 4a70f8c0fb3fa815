// health/runs/: health runs: scheduler, one server's check, progress, results; start here.
#pragma once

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

namespace corvane {

class Database;
struct SshService;
struct HealthRun;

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
  // writes the run row, starts the run on its own thread and answers the row at once.
  Result<HealthRun> start_health_run(std::string scope, std::vector<std::string> server_ids,
                                     std::optional<std::string> scope_ref);

  // Registers a run's token; the run's task unregisters it when it ends.
  std::stop_token register_run(const std::string& run_id);
  void unregister_run(const std::string& run_id);
  // True when a run with this id is registered; its token is cancelled.
  bool cancel_run(std::string_view run_id);
  // Cancels every registered run; the entries stay until their tasks end.
  void cancel_all();
  bool is_registered(std::string_view run_id) const;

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
  mutable std::mutex runs_mutex_;
  std::map<std::string, std::stop_source, std::less<>> runs_;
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
