#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"
#include "util/json_writer.h"

namespace corvane {

// Summarised state of one systemd service; the order is the declaration order of the words.
enum class ServiceState { running, stopped, failed, not_installed, unknown, permission_denied };

std::string_view service_state_word(ServiceState state);
// Exact, case-sensitive; none for any other text.
std::optional<ServiceState> parse_service_state(std::string_view word);

struct HostInfo {
  std::optional<std::string> hostname;
  std::optional<std::string> os_pretty_name;
  std::optional<std::string> os_id;
  std::optional<std::string> os_version_id;
  std::optional<std::string> kernel;
  std::optional<std::uint64_t> uptime_seconds;
  std::optional<std::string> boot_time;
  std::optional<std::string> remote_time_utc;

  bool operator==(const HostInfo&) const = default;
};

struct CpuMetrics {
  std::optional<std::uint32_t> logical_cpus;
  std::optional<double> utilization_percent;
  std::optional<double> iowait_percent;
  std::optional<double> steal_percent;
  std::optional<std::uint64_t> sample_ms;
  std::optional<double> load1;
  std::optional<double> load5;
  std::optional<double> load15;
  std::optional<double> load_per_core;

  bool operator==(const CpuMetrics&) const = default;
};

struct MemoryMetrics {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  std::optional<std::uint64_t> free;
  double percent_used = 0.0;
  bool uses_mem_available = false;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_used = 0;
  std::optional<double> swap_percent;

  bool operator==(const MemoryMetrics&) const = default;
};

struct FilesystemUsage {
  std::string mount_point;
  std::string device;
  std::string fs_type;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  double percent_used = 0.0;
  std::optional<std::uint64_t> inodes_total;
  std::optional<std::uint64_t> inodes_used;
  std::optional<double> inodes_percent;
  bool read_only = false;

  bool operator==(const FilesystemUsage&) const = default;
};

struct ServiceStatus {
  std::string key;
  std::string unit;
  std::string display_name;
  ServiceState state = ServiceState::unknown;
  std::optional<std::string> active_state;
  std::optional<std::string> sub_state;
  std::optional<std::string> unit_file_state;

  bool operator==(const ServiceStatus&) const = default;
};

struct ProcessInfo {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> zombies;

  bool operator==(const ProcessInfo&) const = default;
};

struct MetricError {
  std::string metric;
  std::string message;

  bool operator==(const MetricError&) const = default;
};

struct HealthReport {
  std::int64_t schema_version = 1;
  std::int64_t collector_version = 1;
  HostInfo host;
  std::optional<CpuMetrics> cpu;
  std::optional<MemoryMetrics> memory;
  std::optional<FilesystemUsage> root;
  std::vector<FilesystemUsage> filesystems;
  // Absent when the services could not be listed; empty when none of interest were found.
  std::optional<std::vector<ServiceStatus>> services;
  std::optional<ProcessInfo> processes;
  std::vector<MetricError> metric_errors;

  bool operator==(const HealthReport&) const = default;
};

// The one JSON form of a report, stored in report_json and sent to the interface.
std::string write_health_report(const HealthReport& report);
// Writes the report object as the next value of `w` (after a key, or as an array element).
void write_health_report_value(JsonWriter& w, const HealthReport& report);

void write_filesystem_usage(JsonWriter& w, const FilesystemUsage& filesystem);
void write_filesystems_field(JsonWriter& w, std::string_view key, std::span<const FilesystemUsage> filesystems);
void write_services_field(JsonWriter& w, std::string_view key,
                          const std::optional<std::vector<ServiceStatus>>& services);
void write_processes_field(JsonWriter& w, std::string_view key, const std::optional<ProcessInfo>& processes);
void write_metric_errors_field(JsonWriter& w, std::string_view key, std::span<const MetricError> errors);

// Strict reading of a stored report: the whole text or nothing.
std::expected<HealthReport, JsonError> read_health_report(std::string_view text);

}  // namespace corvane
