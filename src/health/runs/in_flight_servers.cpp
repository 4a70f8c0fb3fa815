/*
 * Guards the set of servers under check with one mutex, so that two runs cannot claim the same
 * server.
 */
#include "health/runs/in_flight_servers.h"

namespace corvane {

bool InFlightServers::claim(const std::string& server_id) {
  std::lock_guard lock(mutex_);
  // Test and claim in one step.
  return ids_.insert(server_id).second;
}

void InFlightServers::release(const std::string& server_id) {
  std::lock_guard lock(mutex_);
  ids_.erase(server_id);
}

bool InFlightServers::contains(std::string_view server_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(server_id);
}

}  // namespace corvane
