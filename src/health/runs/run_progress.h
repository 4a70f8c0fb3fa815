#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "persistence/repositories/health_runs.h"
#include "records/events.h"

namespace corvane {

class HealthScheduler;

// What one run shares between its checks: the servers being checked now and the counters.
// Every check ends exactly once, adding 1 to completed and to one of the three outcomes.
class RunProgressState {
 public:
  RunProgressState(std::string run_id, RunScope scope, std::uint64_t requested, std::uint64_t skipped);

  const std::string& run_id() const { return run_id_; }
  std::uint64_t requested() const { return requested_; }

  void add_in_flight(const std::string& server_id, const std::string& server_name);
  enum class Ending { succeeded, failed, cancelled };
  // Removes the server from the in-flight list and counts its ending.
  void finish_check(const std::string& server_id, Ending ending);
  RunCounters counters() const;
  // The first reason a reading of this run could not be stored; every later event carries it.
  void note_storage_error(const std::string& message);
  std::optional<std::string> storage_error() const;

  // Snapshot and delivery under the one lock, so events of one run never overlap.
  void emit(HealthEventSink& sink, RunStatus status, const std::optional<LastCheckResult>& last_result,
            bool is_demo) const;

 private:
  std::string run_id_;
  RunScope scope_;
  std::uint64_t requested_;
  mutable std::mutex mutex_;
  std::vector<InFlightServer> in_flight_;
  RunCounters counters_;
  std::optional<std::string> storage_error_;
};

}  // namespace corvane
