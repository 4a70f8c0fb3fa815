#include "app/run_events.h"

#include <chrono>

#include "app/app_state.h"
#include "persistence/db.h"
#include "util/child_groups.h"

namespace corvane {

void on_exit_requested(const AppHandle& app) {
  const auto state = app.state();
  if (!state) return;
  // One lock after the other, never nested.
  state->scheduler->shut_down();
  state->live_sessions->stop_all();
  state->dizoz_calls.request_stop();
}

void end_background_work(const AppHandle& app) {
  constexpr std::chrono::seconds kChildrenGrace{1};
  on_exit_requested(app);
  // A command whose child is killed below must not store what it makes of that.
  if (const auto state = app.state()) state->db->close_for_exit();
  ChildGroups::of_process().end_all(kChildrenGrace);
}

}  // namespace corvane
