#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/evaluation.h"
#include "records/health_run.h"

namespace corvane {

struct InFlightServer {
  std::string server_id;
  std::string server_name;
};

struct LastCheckResult {
  std::string server_id;
  std::string server_name;
  HealthStatus status = HealthStatus::unknown;
  bool successful = false;
  std::string message;
};

// Payload of "health-run-progress".
struct HealthRunProgress {
  std::string run_id;
  RunScope scope = RunScope::server;
  RunStatus status = RunStatus::running;
  std::int64_t requested = 0;
  std::int64_t completed = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::int64_t cancelled = 0;
  std::int64_t skipped = 0;
  std::vector<InFlightServer> in_flight;
  std::optional<LastCheckResult> last_result;
  bool is_demo = false;
  std::optional<std::string> storage_error;
};

struct TopProcess {
  std::string name;
  double cpu = 0;
  double mem = 0;
  std::uint32_t count = 0;
};

// When a server's process list did not fit in one reading: how many processes the lists count,
// and how many were left out.
struct ProcessesCut {
  std::uint32_t listed = 0;
  std::uint32_t left_out = 0;
};

struct LiveSample {
  std::int64_t t = 0;
  std::optional<double> cpu_percent;
  std::optional<double> iowait_percent;
  std::vector<double> per_core;
  std::optional<double> load1, load5, load15;
  std::optional<std::uint64_t> mem_total, mem_used;
  std::optional<double> mem_percent;
  std::optional<std::uint64_t> swap_total, swap_used;
  std::optional<double> net_rx_bps, net_tx_bps;
  std::optional<double> disk_read_bps, disk_write_bps;
  std::vector<TopProcess> top_cpu;
  std::vector<TopProcess> top_mem;
  // None when the lists count every process.
  std::optional<ProcessesCut> processes_cut;
};

// Payload of "live-event": a sample, or a state change with an optional message and hint.
struct LiveEvent {
  struct Sample {
    std::string session_id;
    LiveSample sample;
  };
  struct Status {
    std::string session_id;
    std::string state;
    std::optional<std::string> message;
    std::optional<std::string> hint;
  };
  std::variant<Sample, Status> body;
};

std::string write_health_run_progress(const HealthRunProgress& progress);
std::string write_live_event(const LiveEvent& event);
std::string write_live_sample(const LiveSample& sample);

class HealthEventSink {
 public:
  virtual ~HealthEventSink() = default;
  virtual void emit_run_progress(const HealthRunProgress& progress) = 0;
  virtual void emit_data_changed(std::string_view scope) = 0;
};

class LiveEventSink {
 public:
  virtual ~LiveEventSink() = default;
  virtual void emit_live_event(const LiveEvent& event) = 0;
};

}  // namespace corvane
