/*
 * Runs one command in a new corvane-ipc process and turns its JSON lines into timings and CPU
 * figures. run_in_ipc stamps each progress event on arrival; check_spans later works out from
 * those stamps when the checks began and ended, and stored_durations uses the run id to fetch the
 * samples the same run left in the database.
 */
#include "health_run_ipc.h"

#include <stdexcept>

#include "health_run_probes.h"
#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/ipc_process.h"

namespace corvane::bench {

IpcRun run_in_ipc(const HealthRunFleet& fleet, const std::string& command, const Json& args) {
  testing::IpcProcess ipc(fleet.ipc_environment());
  // The set-up is done once the first command answers; only the run itself is timed.
  if (auto ready = ipc.call(1, "get_settings"); !ready || !(*ready)["ok"].get<bool>()) {
    throw std::runtime_error("corvane-ipc did not answer get_settings:\n" + ipc.stderr_text());
  }
  IpcRun run;
  const CpuTimes cpu_before = cpu_times();
  const double server_cpu_before = fleet.server_cpu_seconds();
  const auto sent = Clock::now();
  // One deadline covers the whole run, so a steady flow of events does not extend it.
  const auto deadline = sent + std::chrono::minutes(3);
  ipc.send(2, command, args);
  bool answered = false;
  bool finished = false;
  bool data_changed = false;
  // The answer and the final event may arrive in either order, so the loop waits for all three
  // signals rather than a sequence.
  while (!(answered && finished && data_changed)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Past the deadline the remaining time is zero or negative; the floor of 1 ms keeps the wait
    // positive.
    auto line = ipc.next_line(std::max(left, std::chrono::milliseconds(1)));
    if (!line) throw std::runtime_error("the run did not end in time:\n" + ipc.stderr_text());
    const double at = ms_between(sent, Clock::now());
    if (line->contains("id")) {
      if ((*line)["id"] != 2) continue;
      if (!(*line)["ok"].get<bool>()) throw std::runtime_error(command + " failed: " + line->dump());
      run.run_id = (*line)["value"]["id"].get<std::string>();
      answered = true;
    } else if ((*line)["event"] == "health-run-progress") {
      const Json& payload = (*line)["payload"];
      run.progress.push_back({at, payload});
      // Any status other than running ends the timing, failures included; require_all_succeeded
      // judges the outcome afterwards.
      if (payload["status"] != "running") {
        run.wall_ms = at;
        run.busy_percent = busy_percent_since(cpu_before);
        run.final_payload = payload;
        finished = true;
      }
    } else if ((*line)["event"] == "data-changed" && (*line)["payload"] == "health") {
      // A data-changed that arrives before the final event does not count, so the loop goes on
      // until one follows it.
      data_changed = finished;
    }
  }
  // Compared only after the loop, because the answer carrying the run id may come later than the
  // final event.
  if (run.final_payload["runId"] != run.run_id) throw std::runtime_error("the final event is of another run");
  // Memory and CPU are read from the live process, so this has to happen before finish() ends it.
  run.peak_kb = peak_resident_kb(ipc.pid());
  const ProcessCpu client = process_cpu_seconds(ipc.pid());
  run.client_cpu_s = client.self + client.children;
  run.own_cpu_s = client.self;
  run.server_cpu_s = fleet.server_cpu_seconds() - server_cpu_before;
  if (const int status = ipc.finish(); status != 0) {
    throw std::runtime_error("corvane-ipc exited with " + std::to_string(status) + ":\n" + ipc.stderr_text());
  }
  return run;
}

// The status alone is not enough: a completed run with 39 of 40 checks succeeded throws as well.
void require_all_succeeded(const IpcRun& run, int servers) {
  const Json& last = run.final_payload;
  if (last["status"] != "completed" || last["succeeded"] != servers) {
    throw std::runtime_error("not every check succeeded: " + last.dump());
  }
}

// A server can appear in several events, and try_emplace keeps its first stamp. If it is in flight
// at 120 and 180 ms and is the last result at 450 and 470 ms, its span is 120 to 450. A server
// never seen in flight gets an end without a start.
CheckSpans check_spans(const IpcRun& run) {
  CheckSpans spans;
  for (const ProgressStamp& stamp : run.progress) {
    for (const Json& server : stamp.payload["inFlight"]) {
      spans.started.try_emplace(server["serverId"].get<std::string>(), stamp.at_ms);
    }
    if (const Json& last = stamp.payload["lastResult"]; last.is_object()) {
      spans.ended.try_emplace(last["serverId"].get<std::string>(), stamp.at_ms);
    }
  }
  return spans;
}

// The latency may be null and is then skipped, so the two lists can differ in length and must not
// be paired by index.
StoredDurations stored_durations(const HealthRunFleet& fleet, const std::string& run_id) {
  StoredDurations durations;
  const auto db = testing::must(Database::open(fleet.database_file()));
  testing::must(db->step([&](Connection& c) -> Result<void> {
    auto rows = CVN_TRY(c.query_all(
        "SELECT duration_ms, ssh_latency_ms FROM health_samples WHERE run_id = ?1",
        [](Row& row) { return std::pair{row.i64(0), row.opt_i64(1)}; }, run_id));
    for (const auto& [duration, latency] : rows) {
      durations.duration_ms.push_back(static_cast<double>(duration));
      if (latency) durations.latency_ms.push_back(static_cast<double>(*latency));
    }
    return {};
  }));
  return durations;
}

}  // namespace corvane::bench
