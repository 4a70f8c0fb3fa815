#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "records/events.h"
#include "support/wait.h"

namespace corvane::testing {

// A live-event sink that keeps every event and lets a test wait for a state of the list.
class LiveEventLog final : public LiveEventSink {
 public:
  // Called on the sender's thread after each event is kept.
  std::function<void(const LiveEvent&)> on_event;

  void emit_live_event(const LiveEvent& event) override;

  std::vector<LiveEvent> events() const;
  // Waits until `ready` holds for the events so far; whether it did within `limit`.
  bool wait_until(const std::function<bool(const std::vector<LiveEvent>&)>& ready,
                  std::chrono::milliseconds limit = kHangLimit) const;
  // Waits for the first status event whose state is "ended" or "error".
  bool wait_for_final(std::chrono::milliseconds limit = kHangLimit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LiveEvent> events_;
};

const LiveEvent::Status* as_status(const LiveEvent& event);
const LiveEvent::Sample* as_sample(const LiveEvent& event);
std::size_t sample_count(const std::vector<LiveEvent>& events);
// "state|message|hint" of every status event, null parts as "-".
std::vector<std::string> statuses(const std::vector<LiveEvent>& events);
bool has_final(const std::vector<LiveEvent>& events);

}  // namespace corvane::testing
