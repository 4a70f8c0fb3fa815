/*
 * Builds one health report out of the collector's probe sections. Sections other than services are
 * fetched through a gate that hands back usable text or records why there is none, and small
 * readers then turn that text into host, CPU, memory, disk and process fields. Errors gather in
 * the report's single list in the order they are met, so a failed probe costs its own fields and
 * not the whole report. The disk part joins two sections, sizes from one and device details from
 * the mount table. The readers work on views into the sections, which must stay unchanged during
 * the build.
 */
#include "health/collector/report_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "health/collector/collector_text.h"
#include "health/collector/proc_parsers.h"
#include "health/collector/service_units.h"
#include "util/time.h"

namespace corvane {

namespace {

void add_error(std::vector<MetricError>& errors, std::string_view metric, std::string message) {
  errors.push_back(MetricError{std::string(metric), std::move(message)});
}

std::optional<std::string> trimmed_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(trim_white_space(*text));
}

// Strips every leading and trailing `quote`.
std::string_view strip_quotes(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

void read_os_release(std::string_view text, HostInfo& host) {
  for (const auto line : split_lines(text)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    // Double quotes go first, then single ones inside them, so VERSION_ID="12" gives 12. The split
    // is at the first "=", so a value may hold more of them.
    const std::string value(strip_quotes(strip_quotes(trim_white_space(line.substr(equals + 1)), '"'), '\''));
    if (key == "PRETTY_NAME")
      host.os_pretty_name = value;
    else if (key == "ID")
      host.os_id = value;
    else if (key == "VERSION_ID")
      host.os_version_id = value;
  }
}

std::optional<std::uint64_t> read_uptime(std::string_view text, std::vector<MetricError>& errors) {
  const auto seconds = parse_float(first_token(text));
  // NaN compares false with both bounds, so without the finite check it would reach the cast
  // below, where its conversion is undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) {
    add_error(errors, "uptime", "unparseable /proc/uptime");
    return std::nullopt;
  }
  // 2^64 is exact as a double; anything at or beyond it keeps the largest count.
  if (*seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*seconds);
}

std::optional<std::string> read_boot_time(std::string_view stat1) {
  for (const auto line : split_lines(stat1)) {
    if (!line.starts_with("btime ")) continue;
    const auto epoch = parse_signed(trim_white_space(line.substr(6)));
    // An unreadable btime line does not end the search, as a later one may still serve. No error
    // is recorded when none does.
    if (!epoch) continue;
    return format_epoch_seconds(*epoch);
  }
  return std::nullopt;
}

std::uint64_t sum_ticks(const CpuTotals& t) {
  std::uint64_t total = 0;
  for (const std::uint64_t ticks : {t.user, t.nice, t.system, t.idle, t.iowait, t.irq, t.softirq, t.steal}) {
    // Saturates at the top of the range; a wrapped sum would look like counters running backwards.
    total = saturating_add(total, ticks);
  }
  return total;
}

void read_cpu_times(std::optional<std::string_view> stat1, std::optional<std::string_view> stat2, CpuMetrics& cpu,
                    std::vector<MetricError>& errors) {
  // Both sections have already left errors of their own by now. With just one missing, a "cpu"
  // error is added to that section's error.
  if (!stat1 && !stat2) return;
  const auto t1 = stat1 ? parse_cpu_totals(*stat1) : std::nullopt;
  const auto t2 = stat2 ? parse_cpu_totals(*stat2) : std::nullopt;
  if (!t1 || !t2) {
    add_error(errors, "cpu", "unparseable /proc/stat");
    return;
  }
  const std::uint64_t total1 = sum_ticks(*t1);
  const std::uint64_t total2 = sum_ticks(*t2);
  // Waiting for I/O counts as idle here, so it does not raise the utilization; it is reported
  // apart as iowait_percent.
  const std::uint64_t idle1 = saturating_add(t1->idle, t1->iowait);
  const std::uint64_t idle2 = saturating_add(t2->idle, t2->iowait);
  // Equal totals would lead to a division by zero, and falling sums would wrap the unsigned
  // subtractions below.
  if (total2 < total1 || idle2 < idle1 || total2 == total1) {
    add_error(errors, "cpu", "too few /proc/stat ticks between samples");
    return;
  }
  const double delta_total = static_cast<double>(total2 - total1);
  const double delta_idle = static_cast<double>(idle2 - idle1);
  // iowait and steal are each compared on their own, as either can fall while the sums above still
  // rise; a fall counts as 0.
  const double delta_iowait = t2->iowait > t1->iowait ? static_cast<double>(t2->iowait - t1->iowait) : 0.0;
  const double delta_steal = t2->steal > t1->steal ? static_cast<double>(t2->steal - t1->steal) : 0.0;
  // If the total rises by 200 ticks and idle by 150, utilization is 25. The clamp matters when
  // another counter falls: user down 5 and idle up 10 make a total of 5, and the resulting -100
  // becomes 0.
  cpu.utilization_percent = round_two_decimals(std::clamp((1.0 - delta_idle / delta_total) * 100.0, 0.0, 100.0));
  cpu.iowait_percent = round_two_decimals(std::min(delta_iowait * 100.0 / delta_total, 100.0));
  cpu.steal_percent = round_two_decimals(std::min(delta_steal * 100.0 / delta_total, 100.0));
  // The collector's fixed pause between the two samples.
  cpu.sample_ms = 1000;
}

// One line of the fsstat section: the mount point, a tab, then the numbers in the order of the
// fields. raw_mount_point is an undecoded view into the section text.
struct FsstatLine {
  std::string_view raw_mount_point;
  std::uint64_t bsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
};

std::optional<FsstatLine> parse_fsstat_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view values = line.substr(tab + 1);
  std::array<std::uint64_t, 6> numbers{};
  std::size_t found = 0;
  std::size_t at = 0;
  for (std::string_view token = next_token(values, at); !token.empty() && found < numbers.size();
       token = next_token(values, at)) {
    // Tokens that are not unsigned numbers are passed over without being counted; a line with
    // fewer than six numbers is refused below.
    if (const auto number = parse_unsigned(token)) numbers[found++] = *number;
  }
  if (found < numbers.size()) return std::nullopt;
  return FsstatLine{line.substr(0, tab), numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

// The last entry of each raw mount point, found at once however long the mount table is.
using MountsByPoint = std::unordered_map<std::string_view, const MountEntry*>;

MountsByPoint index_mounts(const std::vector<MountEntry>& mounts) {
  MountsByPoint index;
  index.reserve(mounts.size());
  // Keys and pointers refer into `mounts`, which must outlive the index and stay unchanged
  // meanwhile. A later entry replaces an earlier one because a later mount on the same point
  // covers it.
  for (const auto& entry : mounts) index.insert_or_assign(entry.raw_mount_point, &entry);
  return index;
}

FilesystemUsage filesystem_from(const FsstatLine& line, const MountsByPoint& mounts) {
  FilesystemUsage fs;
  fs.total = saturating_mul(line.blocks, line.bsize);
  const std::uint64_t free = saturating_mul(std::min(line.bfree, line.blocks), line.bsize);
  fs.available = saturating_mul(std::min(line.bavail, line.blocks), line.bsize);
  fs.used = fs.total > free ? fs.total - free : 0;
  // Blocks that are free but not available to ordinary users stay out of the percentage. With 1000
  // blocks, 400 free and 300 available, 600 are used, and 600 of 900 gives 66.67. Adding as
  // doubles avoids an integer wrap.
  const double used_plus_available = static_cast<double>(fs.used) + static_cast<double>(fs.available);
  fs.percent_used =
      used_plus_available == 0.0 ? 0.0 : round_two_decimals(static_cast<double>(fs.used) * 100.0 / used_plus_available);
  // Some filesystems keep no inode count and report 0 files; their inode fields are left
  // untouched, which also avoids a division by zero.
  if (line.files > 0) {
    fs.inodes_total = line.files;
    fs.inodes_used = line.files - std::min(line.ffree, line.files);
    fs.inodes_percent =
        round_two_decimals(static_cast<double>(*fs.inodes_used) * 100.0 / static_cast<double>(line.files));
  }
  // Matched on the undecoded spelling, as the mount table is indexed by it. Without a match,
  // device, type and read_only stay at their defaults.
  if (const auto entry = mounts.find(line.raw_mount_point); entry != mounts.end()) {
    fs.device = entry->second->device;
    fs.fs_type = entry->second->fs_type;
    fs.read_only = entry->second->read_only;
  }
  fs.mount_point = unescape_mount_field(line.raw_mount_point);
  return fs;
}

// One filesystem per device: "/" wins, otherwise the shorter mount point, the earlier on a tie.
// `listed` holds the place in `filesystems` of each device listed so far.
void add_filesystem(std::vector<FilesystemUsage>& filesystems, std::unordered_map<std::string, std::size_t>& listed,
                    FilesystemUsage fs) {
  // Without a device there is nothing to recognise a duplicate by, so such an entry is simply
  // listed.
  if (!fs.device.empty()) {
    // The place recorded is the one push_back below will fill. A listed entry is replaced where it
    // stands, so the recorded places stay valid.
    const auto [place, fresh] = listed.try_emplace(fs.device, filesystems.size());
    if (!fresh) {
      FilesystemUsage& same_device = filesystems[place->second];
      // A device seen at "/srv/data" and then at "/srv" ends up as "/srv", and a later "/" would
      // replace that too. Length is counted in bytes.
      if (fs.mount_point == "/") {
        same_device = std::move(fs);
      } else if (same_device.mount_point == "/" || same_device.mount_point.size() <= fs.mount_point.size()) {
        // keep the one already listed
      } else {
        same_device = std::move(fs);
      }
      return;
    }
  }
  filesystems.push_back(std::move(fs));
}

std::vector<FilesystemUsage> read_filesystems(std::string_view fsstat, const std::vector<MountEntry>& mounts) {
  const MountsByPoint mounts_by_point = index_mounts(mounts);
  std::vector<FilesystemUsage> filesystems;
  std::unordered_map<std::string, std::size_t> listed;
  for (std::string_view line; next_line(fsstat, line);) {
    const auto parsed = parse_fsstat_line(line);
    // Pseudo filesystems such as proc report no blocks and have no usage to show.
    if (!parsed || parsed->bsize == 0 || parsed->blocks == 0) continue;
    add_filesystem(filesystems, listed, filesystem_from(*parsed, mounts_by_point));
  }
  // Root sorts first and the rest follow in byte order. This must come after the loop, since
  // sorting breaks the places held in `listed`.
  std::ranges::stable_sort(filesystems, [](const FilesystemUsage& a, const FilesystemUsage& b) {
    const bool a_root = a.mount_point == "/";
    const bool b_root = b.mount_point == "/";
    if (a_root != b_root) return a_root;
    return a.mount_point < b.mount_point;
  });
  return filesystems;
}

std::optional<std::vector<ServiceStatus>> read_services(const Sections& sections, std::vector<MetricError>& errors) {
  const auto section = sections.find("services");
  if (section == sections.end()) {
    add_error(errors, "services", "section missing");
    return std::nullopt;
  }
  const std::int64_t rc = section->second.rc;
  // 127 is the shell's status for a command that was not found. Blank output with status 0 is no
  // error here, unlike in section_error_text, and goes on to the parser.
  if (rc == 127) {
    add_error(errors, "services", "systemctl not available on this host");
    return std::nullopt;
  }
  if (rc != 0) {
    add_error(errors, "services", "systemctl exited with status " + std::to_string(rc));
    return std::nullopt;
  }
  return parse_service_units(section->second.out);
}

std::optional<ProcessInfo> read_processes(std::string_view text) {
  const auto tokens = split_tokens(text);
  if (tokens.size() < 2) return std::nullopt;
  const auto total = parse_unsigned(tokens[0]);
  const auto zombies = parse_unsigned(tokens[1]);
  // Tokens after the second are ignored. Unreadable counts give none without adding an error.
  if (!total || !zombies) return std::nullopt;
  return ProcessInfo{total, zombies};
}

}  // namespace

std::optional<std::string_view> section_error_text(const Sections& sections, std::string_view name,
                                                   std::vector<MetricError>& errors) {
  const auto it = sections.find(name);
  if (it == sections.end()) {
    add_error(errors, name, "section missing");
    return std::nullopt;
  }
  const Section& section = it->second;
  if (section.rc == 0) {
    // The view points into the section's own string, so it holds only while that section is
    // neither changed nor destroyed.
    if (!is_blank(section.out)) return std::string_view(section.out);
    add_error(errors, name, "no data returned");
  } else if (section.rc == 126 || (section.rc == 1 && section.out.find("ermission denied") != std::string::npos)) {
    // 126 is the shell's status for a command it found but could not run. With status 1 the output
    // must say so; the search text leaves out the first letter so that "Permission" and
    // "permission" both match.
    add_error(errors, name, "permission denied");
  } else {
    add_error(errors, name, "probe exited with status " + std::to_string(section.rc));
  }
  return std::nullopt;
}

HealthReport build_health_report(const Sections& sections) {
  HealthReport report;
  auto& errors = report.metric_errors;
  HostInfo& host = report.host;

  host.hostname = trimmed_text(section_error_text(sections, "hostname", errors));
  host.kernel = trimmed_text(section_error_text(sections, "kernel", errors));
  if (const auto os_release = section_error_text(sections, "os_release", errors)) read_os_release(*os_release, host);
  if (const auto date = section_error_text(sections, "date", errors)) {
    if (const auto epoch = parse_signed(trim_white_space(*date))) host.remote_time_utc = format_epoch_seconds(*epoch);
  }
  if (const auto uptime = section_error_text(sections, "uptime", errors))
    host.uptime_seconds = read_uptime(*uptime, errors);

  CpuMetrics cpu;
  if (const auto nproc = section_error_text(sections, "nproc", errors)) {
    const auto count = parse_unsigned32(trim_white_space(*nproc));
    // A count of 0 is dropped, since load_per_core divides by it.
    if (count && *count > 0) cpu.logical_cpus = count;
  }
  if (const auto loadavg = section_error_text(sections, "loadavg", errors)) {
    if (const auto loads = parse_three_numbers(*loadavg)) {
      // "inf" and "nan" read as numbers, but no reading is infinite: such a value is absent.
      const auto finite = [](double value) { return std::isfinite(value) ? std::optional(value) : std::nullopt; };
      cpu.load1 = finite((*loads)[0]);
      cpu.load5 = finite((*loads)[1]);
      cpu.load15 = finite((*loads)[2]);
    }
  }
  const auto stat1 = section_error_text(sections, "stat1", errors);
  const auto stat2 = section_error_text(sections, "stat2", errors);
  if (stat1) host.boot_time = read_boot_time(*stat1);
  read_cpu_times(stat1, stat2, cpu, errors);
  // report.cpu stays unset unless a core count, load1 or utilization was read; load5 or load15
  // alone is not enough. A load1 of 2.5 on 4 cores gives 0.625, rounded to 0.63.
  if (cpu.logical_cpus || cpu.load1 || cpu.utilization_percent) {
    if (cpu.load1 && cpu.logical_cpus) {
      cpu.load_per_core = round_two_decimals(*cpu.load1 / static_cast<double>(*cpu.logical_cpus));
    }
    report.cpu = cpu;
  }

  if (const auto meminfo = section_error_text(sections, "meminfo", errors)) {
    report.memory = parse_meminfo(*meminfo);
    if (!report.memory) add_error(errors, "memory", "unparseable /proc/meminfo");
  }

  const auto mounts_text = section_error_text(sections, "mounts", errors);
  // Sizes are still reported when the mount table is missing, just without device details.
  const auto mounts = mounts_text ? parse_mounts(*mounts_text) : std::vector<MountEntry>{};
  if (const auto fsstat = section_error_text(sections, "fsstat", errors)) {
    report.filesystems = read_filesystems(*fsstat, mounts);
    const auto root =
        std::ranges::find_if(report.filesystems, [](const FilesystemUsage& f) { return f.mount_point == "/"; });
    if (root != report.filesystems.end()) {
      report.root = *root;
    } else {
      // Reached when fsstat gave text but no usable line for "/". If the section itself failed,
      // its own error stands alone.
      add_error(errors, "disk", "root filesystem not reported");
    }
  }

  report.services = read_services(sections, errors);
  if (const auto procs = section_error_text(sections, "procs", errors)) report.processes = read_processes(*procs);
  return report;
}

}  // namespace corvane
