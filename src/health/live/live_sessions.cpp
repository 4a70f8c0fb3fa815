#include "health/live/live_sessions.h"

namespace corvane {

std::stop_token LiveSessions::register_session(const std::string& session_id, const std::string& server_id) {
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.server_id == server_id) {
      it->second.token.request_stop();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  auto& entry = sessions_[session_id];
  entry.server_id = server_id;
  return entry.token.get_token();
}

bool LiveSessions::stop(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return false;
  it->second.token.request_stop();
  sessions_.erase(it);
  return true;
}

void LiveSessions::unregister(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (const auto it = sessions_.find(session_id); it != sessions_.end()) sessions_.erase(it);
}

void LiveSessions::stop_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : sessions_) entry.token.request_stop();
  sessions_.clear();
}

std::size_t LiveSessions::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace corvane
