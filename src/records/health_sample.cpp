/*
 * Writes health samples and health errors as JSON objects on a writer the caller owns. A sample is
 * flat except for its evaluation and report, whose keys are written here and whose values come
 * from their own writers. Errors go out singly or as a keyed array built from the single form, so
 * both carry the same fields.
 */
#include "records/health_sample.h"

namespace corvane {

void write_health_sample(JsonWriter& w, const HealthSample& s) {
  w.begin_object();
  write_string_field(w, "id", s.id);
  write_opt_string_field(w, "runId", s.run_id);
  write_string_field(w, "serverId", s.server_id);
  write_string_field(w, "sampledAt", s.sampled_at);
  write_bool_field(w, "successful", s.successful);
  write_health_status_field(w, s.status);
  write_i64_field(w, "schemaVersion", s.schema_version);
  write_i64_field(w, "durationMs", s.duration_ms);
  write_opt_i64_field(w, "sshLatencyMs", s.ssh_latency_ms);
  write_opt_f64_field(w, "cpuPercent", s.cpu_percent);
  write_opt_i64_field(w, "cpuSampleMs", s.cpu_sample_ms);
  write_opt_i64_field(w, "cpuCount", s.cpu_count);
  write_opt_f64_field(w, "load1", s.load1);
  write_opt_f64_field(w, "load5", s.load5);
  write_opt_f64_field(w, "load15", s.load15);
  write_opt_i64_field(w, "memTotal", s.mem_total);
  write_opt_i64_field(w, "memUsed", s.mem_used);
  write_opt_i64_field(w, "memAvailable", s.mem_available);
  write_opt_f64_field(w, "memPercent", s.mem_percent);
  write_opt_i64_field(w, "swapTotal", s.swap_total);
  write_opt_i64_field(w, "swapUsed", s.swap_used);
  write_opt_i64_field(w, "rootTotal", s.root_total);
  write_opt_i64_field(w, "rootUsed", s.root_used);
  write_opt_i64_field(w, "rootAvailable", s.root_available);
  write_opt_f64_field(w, "rootPercent", s.root_percent);
  write_opt_i64_field(w, "uptimeSeconds", s.uptime_seconds);
  // The key and its value are separate calls, so nothing else may be written between them.
  w.key("evaluation");
  write_evaluation(w, s.evaluation);
  w.key("report");
  // The key is already out and needs a value, so a sample without a report gets an explicit null.
  if (s.report)
    write_health_report_value(w, *s.report);
  else
    w.null_value();
  write_bool_field(w, "isDemo", s.is_demo);
  w.end_object();
}

void write_health_error(JsonWriter& w, const HealthError& e) {
  w.begin_object();
  write_string_field(w, "id", e.id);
  write_opt_string_field(w, "runId", e.run_id);
  write_opt_string_field(w, "sampleId", e.sample_id);
  write_string_field(w, "serverId", e.server_id);
  write_string_field(w, "occurredAt", e.occurred_at);
  write_string_field(w, "kind", e.kind);
  write_string_field(w, "detail", e.detail);
  w.end_object();
}

// Starts with a key, so it must be called inside an open object. An empty vector still gives the
// key, with an empty array.
void write_health_errors_field(JsonWriter& w, std::string_view key, const std::vector<HealthError>& errors) {
  w.key(key);
  w.begin_array();
  for (const auto& error : errors) write_health_error(w, error);
  w.end_array();
}

}  // namespace corvane
