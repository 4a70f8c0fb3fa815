#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/collector/proc_parsers.h"
#include "health/live/process_table.h"
#include "records/events.h"

namespace corvane {

// The raw counters of one accepted live line: the baseline the next line's rates start from.
struct TickCounters {
  std::int64_t t = 0;
  std::optional<CpuTotals> cpu;
  std::vector<CpuTotals> per_core;
  std::optional<std::uint64_t> net_rx, net_tx;
  std::optional<std::uint64_t> disk_read, disk_write;
  ProcessTable processes;

  bool operator==(const TickCounters&) const = default;
};

struct LiveLineReading {
  LiveSample sample;
  TickCounters counters;
};

// One line of the live monitor read strictly and compared with the previous accepted line.
// Pure; the error is the text to log ("Unreadable live data from the server: ..." or
// "Unsupported live data version N").
std::expected<LiveLineReading, std::string> process_live_line(std::string_view line, const TickCounters& previous);

// x times 10 rounded to the nearest integer, halves away from zero, divided by 10.
double round_one_decimal(double value);

}  // namespace corvane
