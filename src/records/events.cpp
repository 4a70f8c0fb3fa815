/*
 * Builds the JSON texts for health run progress and live monitoring. Each public function owns a
 * writer, adds the fields in a fixed order and takes the finished text out of it. A live sample
 * goes through one shared helper, so it has the same form alone and inside an event. Absent data
 * is shown in more than one way, as null or by leaving the key out, and readers depend on which
 * one a field uses.
 */
#include "records/events.h"

#include "util/json_writer.h"

namespace corvane {

namespace {

// Adds two members to an object the caller has opened and will close, so the last result can put
// its own fields after them.
void write_server_ref(JsonWriter& w, const std::string& server_id, const std::string& server_name) {
  write_string_field(w, "serverId", server_id);
  write_string_field(w, "serverName", server_name);
}

// An empty list is written as an empty array, so the key is present in each sample.
void write_top_processes_field(JsonWriter& w, std::string_view key, const std::vector<TopProcess>& processes) {
  w.key(key);
  w.begin_array();
  for (const auto& process : processes) {
    w.begin_object();
    write_string_field(w, "name", process.name);
    write_f64_field(w, "cpu", process.cpu);
    write_f64_field(w, "mem", process.mem);
    write_u64_field(w, "count", process.count);
    w.end_object();
  }
  w.end_array();
}

// Writes one complete object, so the writer must be where a value is due: at the start of the text
// or right after a key.
void write_live_sample_to(JsonWriter& w, const LiveSample& s) {
  w.begin_object();
  write_i64_field(w, "t", s.t);
  write_opt_f64_field(w, "cpuPercent", s.cpu_percent);
  write_opt_f64_field(w, "iowaitPercent", s.iowait_percent);
  w.key("perCore");
  w.begin_array();
  // The array carries no core numbers; the order of per_core is all that tells the cores apart.
  for (const double core : s.per_core) w.f64_value(core);
  w.end_array();
  write_opt_f64_field(w, "load1", s.load1);
  write_opt_f64_field(w, "load5", s.load5);
  write_opt_f64_field(w, "load15", s.load15);
  write_opt_u64_field(w, "memTotal", s.mem_total);
  write_opt_u64_field(w, "memUsed", s.mem_used);
  write_opt_f64_field(w, "memPercent", s.mem_percent);
  write_opt_u64_field(w, "swapTotal", s.swap_total);
  write_opt_u64_field(w, "swapUsed", s.swap_used);
  write_opt_f64_field(w, "netRxBps", s.net_rx_bps);
  write_opt_f64_field(w, "netTxBps", s.net_tx_bps);
  write_opt_f64_field(w, "diskReadBps", s.disk_read_bps);
  write_opt_f64_field(w, "diskWriteBps", s.disk_write_bps);
  write_top_processes_field(w, "topCpu", s.top_cpu);
  write_top_processes_field(w, "topMem", s.top_mem);
  // Only in readings whose process list was cut.
  if (s.processes_cut) {
    w.key("processesCut");
    w.begin_object();
    write_u64_field(w, "listed", s.processes_cut->listed);
    write_u64_field(w, "leftOut", s.processes_cut->left_out);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

// The counters are written as given and are not checked against each other or against the length
// of the in-flight list.
std::string write_health_run_progress(const HealthRunProgress& p) {
  JsonWriter w;
  w.begin_object();
  write_string_field(w, "runId", p.run_id);
  write_string_field(w, "scope", kRunScopeWords.word(p.scope));
  write_string_field(w, "status", kRunStatusWords.word(p.status));
  write_i64_field(w, "requested", p.requested);
  write_i64_field(w, "completed", p.completed);
  write_i64_field(w, "succeeded", p.succeeded);
  write_i64_field(w, "failed", p.failed);
  write_i64_field(w, "cancelled", p.cancelled);
  write_i64_field(w, "skipped", p.skipped);
  w.key("inFlight");
  w.begin_array();
  for (const auto& server : p.in_flight) {
    w.begin_object();
    write_server_ref(w, server.server_id, server.server_name);
    w.end_object();
  }
  w.end_array();
  // This key is written in each payload, with null when there is no result yet.
  w.key("lastResult");
  if (p.last_result) {
    const auto& r = *p.last_result;
    w.begin_object();
    write_server_ref(w, r.server_id, r.server_name);
    write_health_status_field(w, r.status);
    write_bool_field(w, "successful", r.successful);
    write_string_field(w, "message", r.message);
    w.end_object();
  } else {
    w.null_value();
  }
  write_bool_field(w, "isDemo", p.is_demo);
  // Unlike lastResult, this key is left out when there is no error, so a reader has to take its
  // absence as none.
  if (p.storage_error) write_string_field(w, "storageError", *p.storage_error);
  w.end_object();
  return w.take();
}

std::string write_live_sample(const LiveSample& sample) {
  JsonWriter w;
  write_live_sample_to(w, sample);
  return w.take();
}

std::string write_live_event(const LiveEvent& event) {
  JsonWriter w;
  w.begin_object();
  // get_if gives null when the body holds the other alternative. The else branch relies on there
  // being just two; a third would make std::get throw there until it has a branch of its own.
  if (const auto* sample = std::get_if<LiveEvent::Sample>(&event.body)) {
    // kind tells the receiver which members follow: "sample" brings a nested sample object,
    // "status" brings state, message and hint.
    write_string_field(w, "kind", "sample");
    write_string_field(w, "sessionId", sample->session_id);
    w.key("sample");
    write_live_sample_to(w, sample->sample);
  } else {
    const auto& status = std::get<LiveEvent::Status>(event.body);
    write_string_field(w, "kind", "status");
    write_string_field(w, "sessionId", status.session_id);
    write_string_field(w, "state", status.state);
    write_opt_string_field(w, "message", status.message);
    write_opt_string_field(w, "hint", status.hint);
  }
  w.end_object();
  return w.take();
}

}  // namespace corvane
