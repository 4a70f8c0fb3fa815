#include "app/event_emitter.h"

#include "core/logging.h"
#include "util/json_writer.h"

namespace corvane {

void AppEventEmitter::emit_run_progress(const HealthRunProgress& progress) {
  auto delivered = shell_->emit_event("health-run-progress", write_health_run_progress(progress));
  if (!delivered) {
    log_event(LogLevel::warn, "corvane_lib::events", "failed to emit progress event",
              {LogField::display("error", delivered.error())});
  }
}

void AppEventEmitter::emit_data_changed(std::string_view scope) {
  std::string payload;
  append_json_string(payload, scope);
  // It fails only once the window is closed, when no page is left to refresh.
  (void)shell_->emit_event("data-changed", std::move(payload));
}

void AppEventEmitter::emit_live_event(const LiveEvent& event) {
  // It fails only once the window is closed, when no page is left to show it.
  (void)shell_->emit_event("live-event", write_live_event(event));
}

}  // namespace corvane
