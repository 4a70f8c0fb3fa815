#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace corvane {

// The servers some run is checking now, one set for all runs, so that no server is in two runs.
class InFlightServers {
 public:
  // Claims a server for one check; false when some run is already checking it.
  bool claim(const std::string& server_id);
  // Several claims under one lock: `claims(claim)` calls `claim(server_id)`, as `claim` answers,
  // for each server it means to check, so no other run claims one of them in between.
  template <typename Claims>
  void claim_together(Claims&& claims) {
    std::lock_guard lock(mutex_);
    claims([this](const std::string& server_id) { return ids_.insert(server_id).second; });
  }
  void release(const std::string& server_id);
  // Under one lock, the servers of `items`, `id_of(item)` naming each.
  template <typename Items, typename IdOf>
  void release_each(const Items& items, IdOf id_of) {
    std::lock_guard lock(mutex_);
    for (const auto& item : items) ids_.erase(id_of(item));
  }
  bool contains(std::string_view server_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

// A server that a run claimed when it queued its check, released when this ends.
class ClaimedServer {
 public:
  ClaimedServer(InFlightServers& servers, std::string server_id)
      : servers_(&servers), server_id_(std::move(server_id)) {}
  ClaimedServer(const ClaimedServer&) = delete;
  ClaimedServer& operator=(const ClaimedServer&) = delete;
  ~ClaimedServer() { servers_->release(server_id_); }

 private:
  InFlightServers* servers_;
  std::string server_id_;
};

}  // namespace corvane
