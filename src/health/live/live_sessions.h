// health/live/: the registry of live views; start here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/owned_threads.h"

namespace corvane {

// The running live views: at most one per server, each with its task's cancellation, and the
// threads of their tasks.
class LiveSessions {
 public:
  LiveSessions() = default;
  LiveSessions(const LiveSessions&) = delete;
  LiveSessions& operator=(const LiveSessions&) = delete;
  // Stops every session and waits for their tasks.
  ~LiveSessions();

  // Ends (cancels and removes) every earlier session of the server, then registers this one for
  // the page that started it. A start from a page that is already gone registers nothing and
  // leaves the other sessions alone: its token is cancelled from the start.
  std::stop_token register_session(const std::string& session_id, const std::string& server_id, std::uint64_t page = 0);
  // A new page replaced the pages before `page` (a reload, a navigation): their sessions end.
  void end_pages_before(std::uint64_t page);
  // True when the session was registered; it is removed and cancelled.
  bool stop(std::string_view session_id);
  // Removes the entry without cancelling it (a task that ended by itself).
  void unregister(std::string_view session_id);
  // At exit: empties the registry and cancels every session.
  void stop_all();
  std::size_t size() const;

  // Runs a session's task on a thread of this registry's, and unregisters the session however the
  // task ends. Throws what std::thread throws when no thread can start.
  void start_task(std::string session_id, std::move_only_function<void()> task);
  // After stop_all: waits for the sessions' tasks until `deadline`; whether none is left.
  bool wait_for_tasks(std::chrono::steady_clock::time_point deadline);

 private:
  struct Entry {
    std::string server_id;
    std::uint64_t page = 0;
    std::stop_source token;
  };
  mutable std::mutex mutex_;
  // Pages numbered below this one are gone.
  std::uint64_t first_live_page_ = 0;
  std::map<std::string, Entry, std::less<>> sessions_;
  // Last, so that the tasks are joined before the registry they unregister from goes.
  OwnedThreads tasks_;
};

}  // namespace corvane
