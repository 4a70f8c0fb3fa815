#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// One line of the live monitor as read from JSON: its version, the server's time and the texts
// of the sections a sample uses (other sections are ignored, missing ones are empty).
struct LiveTick {
  std::int64_t v = 0;
  std::int64_t t = 0;
  std::string stat, mem, load, net, disk, procs;
  // The number of processes that did not fit in `procs`; empty when all did.
  std::string procs_left;

  bool operator==(const LiveTick&) const = default;
};

// Reads a line strictly: one object with the integers "v" and "t" and the object of strings "s",
// no repeated key, nothing after it; white space around it is ignored. The error is the text to
// log. The usual line is read by a forward scan; whatever the scan declines goes to the full
// reader, which gives the same result and the exact message.
std::expected<LiveTick, std::string> read_live_tick(std::string_view line);

// The version of a line that was refused for its version alone (the error of read_live_tick);
// none for every other error.
std::optional<std::int64_t> unsupported_live_version(std::string_view error);

// The forward scan alone: none when it declines.
std::optional<LiveTick> scan_live_tick(std::string_view line);

// The full reader alone.
std::expected<LiveTick, std::string> read_live_tick_fully(std::string_view line);

}  // namespace corvane
