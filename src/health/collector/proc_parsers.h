#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/health_report.h"

namespace corvane {

// Tick counters of a "cpu" line of /proc/stat.
struct CpuTotals {
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  std::uint64_t idle = 0;
  std::uint64_t iowait = 0;
  std::uint64_t irq = 0;
  std::uint64_t softirq = 0;
  std::uint64_t steal = 0;

  bool operator==(const CpuTotals&) const = default;
};

// One line of /proc/mounts.
struct MountEntry {
  std::string device;
  std::string raw_mount_point;  // as written, escapes included
  std::string mount_point;
  std::string fs_type;
  bool read_only = false;

  bool operator==(const MountEntry&) const = default;
};

// The first three tokens as floating-point numbers (/proc/loadavg).
std::optional<std::array<double, 3>> parse_three_numbers(std::string_view text);
// The first line that begins with "cpu ", with at least user, nice, system and idle.
std::optional<CpuTotals> parse_cpu_totals(std::string_view text);
// The counters of one "cpu" line after its label: the leading unsigned numbers, at least four.
std::optional<CpuTotals> parse_cpu_counters(std::string_view values);
// /proc/meminfo; none when MemTotal is missing or 0.
std::optional<MemoryMetrics> parse_meminfo(std::string_view text);
std::vector<MountEntry> parse_mounts(std::string_view text);
// Octal escapes such as "\040" decoded; the result is valid UTF-8.
std::string unescape_mount_field(std::string_view field);

}  // namespace corvane
