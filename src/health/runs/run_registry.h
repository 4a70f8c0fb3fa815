#pragma once

#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane {

// The runs under way, each with its cancellation, from registration until their tasks end.
class RunRegistry {
 public:
  // Registers a run's token; the run's task unregisters it when it ends.
  std::stop_token register_run(const std::string& run_id);
  void unregister_run(const std::string& run_id);
  // The user's cancellation: true when a run with this id is registered; its token is cancelled.
  bool cancel_run(std::string_view run_id);
  bool cancelled_by_user(std::string_view run_id) const;
  // The program is ending: every registered run is stopped, and none of them writes or announces
  // an end, so the next start finds them interrupted, never cancelled. The entries stay until
  // their tasks end.
  void shut_down();
  bool shutting_down() const;
  bool is_registered(std::string_view run_id) const;

 private:
  struct RunEntry {
    std::stop_source source;
    bool cancelled_by_user = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, RunEntry, std::less<>> runs_;
  bool shutting_down_ = false;
};

}  // namespace corvane
