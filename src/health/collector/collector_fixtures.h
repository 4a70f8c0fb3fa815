#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_writer.h"

namespace corvane {

struct FixtureUnit {
  std::string unit;
  std::string load_state;
  std::string active_state;
};

// A handful of numbers from which the fixtures make collector output that reads like a real
// server's.
struct FixtureScenario {
  std::string hostname;
  std::vector<FixtureUnit> services;
  std::optional<std::string> extra_mount;  // one extra ext4 data filesystem; may contain spaces
  double extra_mount_used_percent = 0.0;
  double cpu_percent = 0.0;
  double load1 = 0.0;
  std::uint64_t mem_total_kb = 0;
  double mem_used_percent = 0.0;
  std::uint64_t swap_total_kb = 0;
  std::uint64_t swap_used_kb = 0;
  double disk_used_percent = 0.0;
  std::uint64_t disk_total_gib = 0;
  std::uint64_t uptime_secs = 0;
  std::uint64_t zombies = 0;
  std::uint32_t logical_cpus = 0;
  bool root_read_only = false;
};

// A small, healthy two-CPU web server running the five usual units; scenarios change a few fields.
FixtureScenario default_fixture_scenario();

// The section object of one probe: "out" first, then "rc" 0.
void fixture_section(JsonWriter& w, std::string_view out);

// The complete envelope with all fourteen sections, compact, keys in ascending byte order, no
// trailing newline. Takes the current time for the date and boot-time values.
std::string build_fixture_collector_output(const FixtureScenario& scenario);

}  // namespace corvane
