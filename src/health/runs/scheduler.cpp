#include "health/runs/scheduler.h"

namespace corvane {

std::stop_token HealthScheduler::register_run(const std::string& run_id) {
  std::lock_guard lock(runs_mutex_);
  auto [entry, inserted] = runs_.try_emplace(run_id);
  return entry->second.get_token();
}

void HealthScheduler::unregister_run(const std::string& run_id) {
  std::lock_guard lock(runs_mutex_);
  runs_.erase(run_id);
}

bool HealthScheduler::cancel_run(std::string_view run_id) {
  std::lock_guard lock(runs_mutex_);
  const auto it = runs_.find(run_id);
  if (it == runs_.end()) return false;
  it->second.request_stop();
  return true;
}

void HealthScheduler::cancel_all() {
  std::lock_guard lock(runs_mutex_);
  for (auto& [id, source] : runs_) source.request_stop();
}

bool HealthScheduler::is_registered(std::string_view run_id) const {
  std::lock_guard lock(runs_mutex_);
  return runs_.contains(run_id);
}

bool HealthScheduler::claim_server(const std::string& server_id) {
  std::lock_guard lock(in_flight_mutex_);
  return in_flight_.insert(server_id).second;
}

void HealthScheduler::release_server(const std::string& server_id) {
  std::lock_guard lock(in_flight_mutex_);
  in_flight_.erase(server_id);
}

bool HealthScheduler::is_in_flight(std::string_view server_id) const {
  std::lock_guard lock(in_flight_mutex_);
  return in_flight_.contains(server_id);
}

}  // namespace corvane
