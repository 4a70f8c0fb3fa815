/*
 * Writes a health report as JSON and reads it back under the same keys. Writing goes from the
 * report down through one helper per section, all appending to the same writer, so the order of
 * calls is the order in the text. Reading mirrors this with one function per record, and generic
 * helpers handle optional records and lists. A report is read whole or not at all: an error in a
 * nested record travels up and rejects the report. Writer and reader share no key list, so a key
 * changed on one side must be changed on the other.
 */
#include "records/health_report.h"

#include <array>

#include "util/json_read_errors.h"
#include "util/try.h"

namespace corvane {

namespace {

// A word's position is its enum value in both directions, so the order must match ServiceState and
// a new state needs its word at the same position.
constexpr std::array<std::string_view, 6> kServiceStateWords = {
    "running", "stopped", "failed", "not_installed", "unknown", "permission_denied",
};

// The object is written even when no field of the host is known, because read_health_report treats
// a missing host as an error.
void write_host(JsonWriter& w, const HostInfo& host) {
  w.begin_object();
  write_opt_string_field(w, "hostname", host.hostname);
  write_opt_string_field(w, "osPrettyName", host.os_pretty_name);
  write_opt_string_field(w, "osId", host.os_id);
  write_opt_string_field(w, "osVersionId", host.os_version_id);
  write_opt_string_field(w, "kernel", host.kernel);
  write_opt_u64_field(w, "uptimeSeconds", host.uptime_seconds);
  write_opt_string_field(w, "bootTime", host.boot_time);
  write_opt_string_field(w, "remoteTimeUtc", host.remote_time_utc);
  w.end_object();
}

// Absent metrics are written as the key with null, which optional_record reads back as absent. A
// present record with nothing measured stays an object, so the two cases remain distinct.
void write_cpu_field(JsonWriter& w, const std::optional<CpuMetrics>& cpu) {
  w.key("cpu");
  if (!cpu) {
    w.null_value();
    return;
  }
  w.begin_object();
  write_opt_u64_field(w, "logicalCpus", cpu->logical_cpus);
  write_opt_f64_field(w, "utilizationPercent", cpu->utilization_percent);
  write_opt_f64_field(w, "iowaitPercent", cpu->iowait_percent);
  write_opt_f64_field(w, "stealPercent", cpu->steal_percent);
  write_opt_u64_field(w, "sampleMs", cpu->sample_ms);
  write_opt_f64_field(w, "load1", cpu->load1);
  write_opt_f64_field(w, "load5", cpu->load5);
  write_opt_f64_field(w, "load15", cpu->load15);
  write_opt_f64_field(w, "loadPerCore", cpu->load_per_core);
  w.end_object();
}

// Within a present record only free and swapPercent are optional; the others are plain values, and
// read_memory requires them in turn.
void write_memory_field(JsonWriter& w, const std::optional<MemoryMetrics>& memory) {
  w.key("memory");
  if (!memory) {
    w.null_value();
    return;
  }
  w.begin_object();
  write_u64_field(w, "total", memory->total);
  write_u64_field(w, "available", memory->available);
  write_u64_field(w, "used", memory->used);
  write_opt_u64_field(w, "free", memory->free);
  write_f64_field(w, "percentUsed", memory->percent_used);
  write_bool_field(w, "usesMemAvailable", memory->uses_mem_available);
  write_u64_field(w, "swapTotal", memory->swap_total);
  write_u64_field(w, "swapUsed", memory->swap_used);
  write_opt_f64_field(w, "swapPercent", memory->swap_percent);
  w.end_object();
}

// state is limited to the words in kServiceStateWords, while activeState, subState and
// unitFileState are free text that is neither mapped nor checked when read back.
void write_service(JsonWriter& w, const ServiceStatus& service) {
  w.begin_object();
  write_string_field(w, "key", service.key);
  write_string_field(w, "unit", service.unit);
  write_string_field(w, "displayName", service.display_name);
  write_string_field(w, "state", service_state_word(service.state));
  write_opt_string_field(w, "activeState", service.active_state);
  write_opt_string_field(w, "subState", service.sub_state);
  write_opt_string_field(w, "unitFileState", service.unit_file_state);
  w.end_object();
}

// ---- reading ----

using Read = JsonReadErrors;

template <typename T>
using Parsed = std::expected<T, JsonError>;

// An optional record: missing or null is absent; anything else must read as the record.
template <typename T, typename ReadOne>
Parsed<std::optional<T>> optional_record(const JsonFieldReader& fields, std::string_view key, ReadOne read_one) {
  const Json* value = fields.find(key);
  if (!value || value->is_null()) return std::optional<T>{};
  // An error in the record leaves this function as an error, so a malformed record is never
  // mistaken for an absent one.
  return std::optional<T>(CVN_TRY(read_one(*value)));
}

// A list whose key must be present and hold an array; every element reads as a record.
template <typename T, typename ReadOne>
Parsed<std::vector<T>> record_list(const Json& value, std::string_view key, ReadOne read_one) {
  // The key serves only the message here; finding the value is left to the caller. null is no
  // array and fails too, so a list that may be null has to pass through optional_record first.
  if (!value.is_array())
    return std::unexpected(JsonError{"invalid type for `" + std::string(key) + "`: expected an array"});
  std::vector<T> out;
  out.reserve(value.size());
  // The first element that fails ends the read, and the elements gathered before it are dropped
  // with the vector.
  for (const Json& element : value) out.push_back(CVN_TRY(read_one(element)));
  return out;
}

// T appears only in the return type, so callers must name it, as in
// required_record_list<MetricError>. A missing key and a null value are both errors here, with
// different messages, while an empty array gives an empty list.
template <typename T, typename ReadOne>
Parsed<std::vector<T>> required_record_list(const JsonFieldReader& fields, std::string_view key, ReadOne read_one) {
  const Json* value = fields.find(key);
  if (!value) return std::unexpected(JsonError{"missing field `" + std::string(key) + "`"});
  return record_list<T>(*value, key, read_one);
}

// No field is required, so an empty object reads as a host about which nothing is known. A field
// that is present with the wrong type still fails the host, and with it the report.
Parsed<HostInfo> read_host(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  HostInfo host;
  host.hostname = read.take(fields.optional_string("hostname"));
  host.os_pretty_name = read.take(fields.optional_string("osPrettyName"));
  host.os_id = read.take(fields.optional_string("osId"));
  host.os_version_id = read.take(fields.optional_string("osVersionId"));
  host.kernel = read.take(fields.optional_string("kernel"));
  host.uptime_seconds = read.take(fields.optional_u64("uptimeSeconds"));
  host.boot_time = read.take(fields.optional_string("bootTime"));
  host.remote_time_utc = read.take(fields.optional_string("remoteTimeUtc"));
  if (read.failed()) return std::unexpected(read.error());
  return host;
}

// The pattern shared by the record readers: each take hands over a field's value and notes a
// failure in read, and one check before the return covers them all. A field added without going
// through take would escape that check.
Parsed<CpuMetrics> read_cpu(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  CpuMetrics cpu;
  // Read with a 32-bit reader, although write_cpu_field sends it through the 64-bit one; the other
  // whole numbers in a report are read as 64-bit.
  cpu.logical_cpus = read.take(fields.optional_u32("logicalCpus"));
  cpu.utilization_percent = read.take(fields.optional_f64("utilizationPercent"));
  cpu.iowait_percent = read.take(fields.optional_f64("iowaitPercent"));
  cpu.steal_percent = read.take(fields.optional_f64("stealPercent"));
  cpu.sample_ms = read.take(fields.optional_u64("sampleMs"));
  cpu.load1 = read.take(fields.optional_f64("load1"));
  cpu.load5 = read.take(fields.optional_f64("load5"));
  cpu.load15 = read.take(fields.optional_f64("load15"));
  cpu.load_per_core = read.take(fields.optional_f64("loadPerCore"));
  if (read.failed()) return std::unexpected(read.error());
  return cpu;
}

// The required reads keep an incomplete record from passing as one with zeros: without "total" the
// read fails instead of giving a memory size of 0.
Parsed<MemoryMetrics> read_memory(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  MemoryMetrics memory;
  memory.total = read.take(fields.required_u64("total"));
  memory.available = read.take(fields.required_u64("available"));
  memory.used = read.take(fields.required_u64("used"));
  memory.free = read.take(fields.optional_u64("free"));
  memory.percent_used = read.take(fields.required_f64("percentUsed"));
  memory.uses_mem_available = read.take(fields.required_bool("usesMemAvailable"));
  memory.swap_total = read.take(fields.required_u64("swapTotal"));
  memory.swap_used = read.take(fields.required_u64("swapUsed"));
  memory.swap_percent = read.take(fields.optional_f64("swapPercent"));
  if (read.failed()) return std::unexpected(read.error());
  return memory;
}

// Serves both the root entry and the filesystems list, so a field made required or optional here
// changes both. The three inode fields may be absent; everything else is required.
Parsed<FilesystemUsage> read_filesystem(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  FilesystemUsage fs;
  fs.mount_point = read.take(fields.required_string("mountPoint"));
  fs.device = read.take(fields.required_string("device"));
  fs.fs_type = read.take(fields.required_string("fsType"));
  fs.total = read.take(fields.required_u64("total"));
  fs.used = read.take(fields.required_u64("used"));
  fs.available = read.take(fields.required_u64("available"));
  fs.percent_used = read.take(fields.required_f64("percentUsed"));
  fs.inodes_total = read.take(fields.optional_u64("inodesTotal"));
  fs.inodes_used = read.take(fields.optional_u64("inodesUsed"));
  fs.inodes_percent = read.take(fields.optional_f64("inodesPercent"));
  fs.read_only = read.take(fields.required_bool("readOnly"));
  if (read.failed()) return std::unexpected(read.error());
  return fs;
}

// The state is kept as text until the other fields are read, because it still has to be mapped to
// the enum and the mapping has its own error.
Parsed<ServiceStatus> read_service(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  ServiceStatus service;
  service.key = read.take(fields.required_string("key"));
  service.unit = read.take(fields.required_string("unit"));
  service.display_name = read.take(fields.required_string("displayName"));
  const std::string state = read.take(fields.required_string("state"));
  service.active_state = read.take(fields.optional_string("activeState"));
  service.sub_state = read.take(fields.optional_string("subState"));
  service.unit_file_state = read.take(fields.optional_string("unitFileState"));
  if (read.failed()) return std::unexpected(read.error());
  // Comes after the field check, so a missing state is reported as missing and not as an unknown
  // word. A word such as "paused" is in no table entry and rejects the service, and with it the
  // whole report.
  const auto parsed_state = parse_service_state(state);
  if (!parsed_state) return std::unexpected(JsonError{"unknown variant `" + state + "` for `state`"});
  service.state = *parsed_state;
  return service;
}

// The two counts are independent: either may be known without the other, and a record with neither
// is still valid.
Parsed<ProcessInfo> read_processes(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  ProcessInfo processes;
  processes.total = read.take(fields.optional_u64("total"));
  processes.zombies = read.take(fields.optional_u64("zombies"));
  if (read.failed()) return std::unexpected(read.error());
  return processes;
}

// Both texts are required, so an entry that names a metric without a message is rejected.
Parsed<MetricError> read_metric_error(const Json& value) {
  const auto fields = CVN_TRY(JsonFieldReader::of(value));
  Read read;
  MetricError error;
  error.metric = read.take(fields.required_string("metric"));
  error.message = read.take(fields.required_string("message"));
  if (read.failed()) return std::unexpected(read.error());
  return error;
}

}  // namespace

// at() checks the index, so a value outside the table, such as one cast from a bad number, throws
// std::out_of_range instead of reading past the array.
std::string_view service_state_word(ServiceState state) {
  return kServiceStateWords.at(static_cast<std::size_t>(state));
}

// The index of the match becomes the enum value: "failed" stands at index 2 and gives the state
// with value 2. The comparison is exact, so "Failed" gives none, and the caller decides what an
// unknown word means.
std::optional<ServiceState> parse_service_state(std::string_view word) {
  for (std::size_t i = 0; i < kServiceStateWords.size(); ++i) {
    if (kServiceStateWords[i] == word) return static_cast<ServiceState>(i);
  }
  return std::nullopt;
}

// Writes a bare object without a key, so it fits both as an array element and after a key the
// caller has written, as with root.
void write_filesystem_usage(JsonWriter& w, const FilesystemUsage& fs) {
  w.begin_object();
  write_string_field(w, "mountPoint", fs.mount_point);
  write_string_field(w, "device", fs.device);
  write_string_field(w, "fsType", fs.fs_type);
  write_u64_field(w, "total", fs.total);
  write_u64_field(w, "used", fs.used);
  write_u64_field(w, "available", fs.available);
  write_f64_field(w, "percentUsed", fs.percent_used);
  write_opt_u64_field(w, "inodesTotal", fs.inodes_total);
  write_opt_u64_field(w, "inodesUsed", fs.inodes_used);
  write_opt_f64_field(w, "inodesPercent", fs.inodes_percent);
  write_bool_field(w, "readOnly", fs.read_only);
  w.end_object();
}

// The caller chooses the key, so the same list form can be used under other names. An empty span
// gives an empty array and not null, which required_record_list needs when it reads the list back.
void write_filesystems_field(JsonWriter& w, std::string_view key, std::span<const FilesystemUsage> filesystems) {
  w.key(key);
  w.begin_array();
  for (const auto& fs : filesystems) write_filesystem_usage(w, fs);
  w.end_array();
}

// null and an empty array mean different things: null is no service list at all, an empty array is
// a list without entries. Reading keeps them apart, so the writer must not fold one into the
// other.
void write_services_field(JsonWriter& w, std::string_view key,
                          const std::optional<std::vector<ServiceStatus>>& services) {
  w.key(key);
  if (!services) {
    w.null_value();
    return;
  }
  w.begin_array();
  for (const auto& service : *services) write_service(w, service);
  w.end_array();
}

// Has two levels of absence: null for the whole record, or an object in which total or zombies is
// missing a value.
void write_processes_field(JsonWriter& w, std::string_view key, const std::optional<ProcessInfo>& processes) {
  w.key(key);
  if (!processes) {
    w.null_value();
    return;
  }
  w.begin_object();
  write_opt_u64_field(w, "total", processes->total);
  write_opt_u64_field(w, "zombies", processes->zombies);
  w.end_object();
}

// Written even when there are no errors, because the reader requires the key and an array under
// it.
void write_metric_errors_field(JsonWriter& w, std::string_view key, std::span<const MetricError> errors) {
  w.key(key);
  w.begin_array();
  for (const auto& error : errors) {
    w.begin_object();
    write_string_field(w, "metric", error.metric);
    write_string_field(w, "message", error.message);
    w.end_object();
  }
  w.end_array();
}

// Writes the report as the next value of a writer the caller owns, so it can be nested in a larger
// document. Each section is written whether or not it has data, with null for an absent cpu,
// memory, root, services or processes.
void write_health_report_value(JsonWriter& w, const HealthReport& report) {
  w.begin_object();
  // Both versions are written as they stand in the report, and read_health_report requires them
  // but does not compare them with anything.
  write_i64_field(w, "schemaVersion", report.schema_version);
  write_i64_field(w, "collectorVersion", report.collector_version);
  w.key("host");
  write_host(w, report.host);
  write_cpu_field(w, report.cpu);
  write_memory_field(w, report.memory);
  w.key("root");
  if (report.root)
    write_filesystem_usage(w, *report.root);
  else
    w.null_value();
  write_filesystems_field(w, "filesystems", report.filesystems);
  write_services_field(w, "services", report.services);
  write_processes_field(w, "processes", report.processes);
  write_metric_errors_field(w, "metricErrors", report.metric_errors);
  w.end_object();
}

std::string write_health_report(const HealthReport& report) {
  JsonWriter w;
  write_health_report_value(w, report);
  return w.take();
}

// Only text that does not parse or has no readable top level returns at once. After that the
// sections are read one after another into a single collector, and the report is handed out only
// if none of them failed.
std::expected<HealthReport, JsonError> read_health_report(std::string_view text) {
  const Json document = CVN_TRY(parse_json_strict(text));
  const auto fields = CVN_TRY(JsonFieldReader::of(document));

  Read read;
  HealthReport report;
  report.schema_version = read.take(fields.required_i64("schemaVersion"));
  report.collector_version = read.take(fields.required_i64("collectorVersion"));
  // Read by hand because host is a required record, which neither helper covers: optional_record
  // would let it be missing. A null host also goes to read_host here and does not count as absent.
  if (const Json* host = fields.find("host")) {
    report.host = read.take(read_host(*host));
  } else {
    read.add(JsonError{"missing field `host`"});
  }
  // For these sections a missing key and null both mean absent. A text without "cpu" therefore
  // still reads, whereas one without "filesystems" fails below.
  report.cpu = read.take(optional_record<CpuMetrics>(fields, "cpu", read_cpu));
  report.memory = read.take(optional_record<MemoryMetrics>(fields, "memory", read_memory));
  report.root = read.take(optional_record<FilesystemUsage>(fields, "root", read_filesystem));
  report.filesystems = read.take(required_record_list<FilesystemUsage>(fields, "filesystems", read_filesystem));
  // optional_record passes its reader only the value, so the lambda supplies the key that
  // record_list needs for its message. The result has three outcomes: null gives no list, an empty
  // array gives an empty list, and a string or object is a type error.
  report.services = read.take(optional_record<std::vector<ServiceStatus>>(fields, "services", [](const Json& value) {
    return record_list<ServiceStatus>(value, "services", read_service);
  }));
  report.processes = read.take(optional_record<ProcessInfo>(fields, "processes", read_processes));
  report.metric_errors = read.take(required_record_list<MetricError>(fields, "metricErrors", read_metric_error));
  // Failed takes above may have left sections unfilled, so the report must not be returned before
  // this check.
  if (read.failed()) return std::unexpected(read.error());
  return report;
}

}  // namespace corvane
