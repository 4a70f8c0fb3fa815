/*
 * Tracks the running live views under one mutex and runs their tasks on owned threads. A task
 * learns of its cancellation only through the stop token handed out at registration, and that
 * token keeps working after its entry is erased.
 */
#include "health/live/live_sessions.h"

#include <algorithm>

namespace corvane {

LiveSessions::~LiveSessions() { stop_all(); }

std::stop_token LiveSessions::register_session(const std::string& session_id, const std::string& server_id,
                                               std::uint64_t page) {
  std::lock_guard lock(mutex_);
  // A start can arrive after its page was replaced; an already cancelled token lets the caller go
  // on without a special case.
  if (page < first_live_page_) {
    std::stop_source gone;
    gone.request_stop();
    return gone.get_token();
  }
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.server_id == server_id) {
      // Stop callbacks run inside this call with mutex_ held, so they must not call back into the
      // registry.
      it->second.token.request_stop();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  auto& entry = sessions_[session_id];
  entry.server_id = server_id;
  entry.page = page;
  return entry.token.get_token();
}

void LiveSessions::end_pages_before(std::uint64_t page) {
  std::lock_guard lock(mutex_);
  // The limit never goes down: after 5, a late call with 3 leaves it at 5.
  first_live_page_ = std::max(first_live_page_, page);
  std::erase_if(sessions_, [&](auto& item) {
    if (item.second.page >= first_live_page_) return false;
    item.second.token.request_stop();
    return true;
  });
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

void LiveSessions::start_task(std::string session_id, std::move_only_function<void()> task) {
  tasks_.start([this, session_id = std::move(session_id), task = std::move(task)](std::stop_token) mutable {
    // The destructor runs on return and on an exception alike; the id it refers to lives in the
    // closure.
    struct Unregister {
      LiveSessions& sessions;
      const std::string& id;
      ~Unregister() { sessions.unregister(id); }
    } unregister{*this, session_id};
    task();
  });
}

bool LiveSessions::wait_for_tasks(std::chrono::steady_clock::time_point deadline) {
  return tasks_.stop_and_join(deadline);
}

}  // namespace corvane
