/*
 * Stands in for a real command run: waits out the simulated latency, then gives the responder's
 * answer, a timeout or a cancellation.
 */
#include "ssh/scripted_command_runner.h"

#include <condition_variable>
#include <mutex>
#include <random>

namespace corvane {

ScriptedCommandRunner::ScriptedCommandRunner(CommandResponder responder, std::chrono::milliseconds latency)
    : responder_(std::move(responder)), latency_(latency) {}

CommandOutput ScriptedCommandRunner::run(CommandSpec spec, std::stop_token token) const {
  // Without a latency the responder answers at once, and neither the token nor the timeout is
  // looked at.
  if (latency_ <= std::chrono::milliseconds::zero()) return responder_(spec);

  // The shorter span wins: a latency of 300 ms with a timeout of 200 ms waits 200 ms and ends as
  // timed out. Equal spans also count as a timeout.
  const auto wait = std::min(latency_, spec.timeout);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so only the deadline or a stop request ends the wait.
  wake.wait_until(lock, token, deadline, [] { return false; });

  bool cancelled = token.stop_requested();
  const bool waited_out = std::chrono::steady_clock::now() >= deadline;
  if (cancelled && waited_out) {
    // Neither end takes precedence when both are there at once.
    std::minstd_rand coin(static_cast<unsigned>(deadline.time_since_epoch().count()));
    cancelled = (coin() & 1U) != 0;
  }
  CommandOutput synthetic;
  if (cancelled) {
    synthetic.cancelled = true;
    return synthetic;
  }
  if (latency_ < spec.timeout) return responder_(spec);
  synthetic.timed_out = true;
  return synthetic;
}

}  // namespace corvane
