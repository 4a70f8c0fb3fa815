#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace corvane {

// Threads that their owner waits for. Each runs its body with the set's stop token; one whose
// body has ended is joined when the next one starts, the others when the owner ends them:
// stop_and_join waits until a deadline, the destructor as long as they take. A body that lets go
// of its own owner is the one thread left unjoined, as no thread can join itself; it is ending.
// Safe to use from any thread.
class OwnedThreads {
 public:
  OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  // Asks every thread to stop and joins them all.
  ~OwnedThreads();

  // Starts `body` on a thread of its own; throws what std::thread throws when none can start.
  void start(std::move_only_function<void(std::stop_token)> body);
  // Asks every thread, and every later one, to stop, then waits for their bodies to end until
  // `deadline` and joins those that did; whether none is left running.
  bool stop_and_join(std::chrono::steady_clock::time_point deadline);
  // Threads whose body has not ended yet.
  std::size_t running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
