#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane {

// The fixed limits of one live view over SSH; tests shorten them.
struct LiveLimits {
  // Added to the connect timeout for the wait for the first accepted line.
  std::chrono::milliseconds first_line_extra{std::chrono::seconds(8)};
  // The wait for every line once connected.
  std::chrono::milliseconds later_line{std::chrono::seconds(10)};
  // The whole view, from the first wait on; somewhat more than the script's 300 ticks.
  std::chrono::milliseconds time_limit{std::chrono::seconds(630)};
  // Longer lines are skipped unread.
  std::size_t max_line_bytes = 262'144;
  std::size_t stderr_kept_bytes = 65'536;
  // The wait for the rest of standard error once ssh is gone.
  std::chrono::milliseconds stderr_wait{std::chrono::seconds(2)};
  // Reads of standard output: as much as a pipe holds by default, so one read takes a whole line
  // and whatever came after it.
  std::size_t read_chunk_bytes = 65'536;
  // The script writes a line in many small pieces as its commands finish; waking for each costs
  // far more than the line itself. After a piece that leaves a short line open, the output rests
  // this long (never past a deadline) so the rest arrives in one read.
  std::chrono::milliseconds partial_line_pause{std::chrono::milliseconds(1000)};
  // Lines open past this many bytes are read without pauses, so a long stream keeps its pace.
  std::size_t pause_below_bytes = 65'536;
  // The script's pace: one line, then this long asleep. Readings reach the interface no faster
  // on average, and the output's end is the script's own only when it came no sooner than that
  // pace allows.
  std::chrono::milliseconds tick_interval{std::chrono::seconds(2)};
  // Lines let through at once after a link held them back.
  std::uint32_t tick_burst = 3;
};

// The pace of the demo live view.
struct DemoLiveTiming {
  std::chrono::milliseconds interval{std::chrono::seconds(2)};
  std::uint32_t max_samples = 300;
};

}  // namespace corvane
