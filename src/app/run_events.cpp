#include "app/run_events.h"

#include "app/app_state.h"

namespace corvane {

void on_exit_requested(const AppHandle& app) {
  const auto state = app.state();
  if (!state) return;
  // One lock after the other, never nested.
  state->scheduler->cancel_all();
  state->live_sessions->stop_all();
  state->dizoz_calls.request_stop();
}

}  // namespace corvane
