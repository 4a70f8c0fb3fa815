#pragma once

#include <memory>
#include <string_view>

#include "core/shell.h"
#include "records/events.h"

namespace corvane {

// Sends the three events through the shell to every page. Holds no state but the shell.
class AppEventEmitter final : public HealthEventSink, public LiveEventSink {
 public:
  explicit AppEventEmitter(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

  void emit_run_progress(const HealthRunProgress& progress) override;
  void emit_data_changed(std::string_view scope) override;
  void emit_live_event(const LiveEvent& event) override;

 private:
  std::shared_ptr<Shell> shell_;
};

}  // namespace corvane
