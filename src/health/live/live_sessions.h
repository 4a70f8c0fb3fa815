// health/live/: the registry of live views; start here.
#pragma once

#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane {

// The running live views: at most one per server, each with its task's cancellation.
class LiveSessions {
 public:
  // Ends (cancels and removes) every earlier session of the server, then registers this one.
  std::stop_token register_session(const std::string& session_id, const std::string& server_id);
  // True when the session was registered; it is removed and cancelled.
  bool stop(std::string_view session_id);
  // Removes the entry without cancelling it (a task that ended by itself).
  void unregister(std::string_view session_id);
  // At exit: empties the registry and cancels every session.
  void stop_all();
  std::size_t size() const;

 private:
  struct Entry {
    std::string server_id;
    std::stop_source token;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
};

}  // namespace corvane
