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
  state->scheduler->runs().shut_down();
  state->live_sessions->stop_all();
  state->dizoz_calls.request_stop();
  state->keyring_calls.request_stop();
}

void on_new_page(AppHandle& app) {
  const std::uint64_t page = app.new_page();
  if (const auto state = app.state()) state->live_sessions->end_pages_before(page);
}

void end_background_work(const AppHandle& app) {
  constexpr std::chrono::seconds kChildrenGrace{1};
  constexpr std::chrono::seconds kThreadsGrace{2};
  on_exit_requested(app);
  const auto state = app.state();
  // A command whose child is killed below must not store what it makes of that.
  if (state) state->db->close_for_exit();
  ChildGroups::of_process().end_all(kChildrenGrace);
  // Stopped, with their children gone and the database shut, the threads have nothing left to
  // wait for; one that still waits on the network is left to the process's end after the grace.
  const auto deadline = std::chrono::steady_clock::now() + kThreadsGrace;
  if (state) {
    state->scheduler->wait_for_runs(deadline);
    state->live_sessions->wait_for_tasks(deadline);
    state->terminal_threads->stop_and_join(deadline);
  }
  app.wait_for_command_threads(deadline);
}

}  // namespace corvane
