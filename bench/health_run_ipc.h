#pragma once

#include <map>
#include <string>
#include <vector>

#include "health_run_fleet.h"
#include "util/json_reader.h"

namespace corvane::bench {

struct ProgressStamp {
  double at_ms;  // since the command was sent
  Json payload;
};

// One health run in a fresh corvane-ipc process, timed from sending the command to the run's
// final progress event.
struct IpcRun {
  double wall_ms = 0;
  std::string run_id;
  Json final_payload;
  std::vector<ProgressStamp> progress;
  long peak_kb = 0;         // VmHWM of the process after the run
  double busy_percent = 0;  // the machine's CPU during the run
  double client_cpu_s = 0;  // corvane-ipc and its ssh processes, the whole life of the process
  double own_cpu_s = 0;     // corvane-ipc alone, without its children
  double server_cpu_s = 0;  // the servers' sessions during the run
};

// Starts corvane-ipc on the fleet's home, waits until it answers, sends `command` and reads until
// the run's final progress event and "data-changed"; throws on anything unexpected.
IpcRun run_in_ipc(const HealthRunFleet& fleet, const std::string& command, const Json& args);

// Throws unless the run completed with `servers` succeeded checks.
void require_all_succeeded(const IpcRun& run, int servers);

// When each check of a run began its SSH work and when it ended, by server id, as the progress
// events told it (ms since the command was sent).
struct CheckSpans {
  std::map<std::string, double> started;
  std::map<std::string, double> ended;
};
CheckSpans check_spans(const IpcRun& run);

// duration_ms and ssh_latency_ms of the samples the run stored.
struct StoredDurations {
  std::vector<double> duration_ms;
  std::vector<double> latency_ms;
};
StoredDurations stored_durations(const HealthRunFleet& fleet, const std::string& run_id);

}  // namespace corvane::bench
