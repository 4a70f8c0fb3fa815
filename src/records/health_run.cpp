/*
 * Turns a health run into one complete JSON object on the caller's writer, with the keys in a
 * fixed order and scope and status given as their stored words.
 */
#include "records/health_run.h"

namespace corvane {

void write_health_run(JsonWriter& w, const HealthRun& run) {
  w.begin_object();
  write_string_field(w, "id", run.id);
  write_string_field(w, "scope", run.scope.word());
  write_opt_string_field(w, "scopeRef", run.scope_ref);
  write_string_field(w, "startedAt", run.started_at);
  write_opt_string_field(w, "finishedAt", run.finished_at);
  write_i64_field(w, "requested", run.requested);
  write_i64_field(w, "completed", run.completed);
  write_i64_field(w, "succeeded", run.succeeded);
  write_i64_field(w, "failed", run.failed);
  write_i64_field(w, "cancelled", run.cancelled);
  write_i64_field(w, "skipped", run.skipped);
  write_string_field(w, "status", run.status.word());
  write_bool_field(w, "isDemo", run.is_demo);
  // The key is left out altogether when no storage error is held, so a reader must take its
  // absence as none.
  if (run.storage_error) write_string_field(w, "storageError", *run.storage_error);
  w.end_object();
}

}  // namespace corvane
