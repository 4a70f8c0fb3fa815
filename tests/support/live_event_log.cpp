/*
 * Keeps live events in arrival order under one mutex and wakes waiting tests on each arrival.
 * Senders append through emit_live_event; readers take a copy of the list or wait on a predicate
 * over it. The free functions sort events by the type held in the body.
 */
#include "support/live_event_log.h"

namespace corvane::testing {

void LiveEventLog::emit_live_event(const LiveEvent& event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  changed_.notify_all();
  // Runs after the lock is released, so the callback may call events() without deadlocking.
  if (on_event) on_event(event);
}

std::vector<LiveEvent> LiveEventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool LiveEventLog::wait_until(const std::function<bool(const std::vector<LiveEvent>&)>& ready,
                              std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must use the list it is given and not call back
  // into this log.
  return changed_.wait_for(lock, limit, [&] { return ready(events_); });
}

bool LiveEventLog::wait_for_final(std::chrono::milliseconds limit) const { return wait_until(has_final, limit); }

const LiveEvent::Status* as_status(const LiveEvent& event) { return std::get_if<LiveEvent::Status>(&event.body); }
const LiveEvent::Sample* as_sample(const LiveEvent& event) { return std::get_if<LiveEvent::Sample>(&event.body); }

std::size_t sample_count(const std::vector<LiveEvent>& events) {
  std::size_t count = 0;
  for (const auto& event : events) count += as_sample(event) ? 1 : 0;
  return count;
}

std::vector<std::string> statuses(const std::vector<LiveEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    if (const auto* status = as_status(event)) {
      out.push_back(status->state + "|" + status->message.value_or("-") + "|" + status->hint.value_or("-"));
    }
  }
  return out;
}

bool has_final(const std::vector<LiveEvent>& events) {
  for (const auto& event : events) {
    // Any state other than "connected" counts as final.
    if (const auto* status = as_status(event); status && status->state != "connected") return true;
  }
  return false;
}

}  // namespace corvane::testing
