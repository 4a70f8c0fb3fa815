/*
 * Parses one live line into raw counters and compares them with the previous line's counters to
 * get percentages, per-second rates and the top process groups. Nothing is kept between calls: the
 * caller stores the returned counters and passes them in with the next line. Memory and load come
 * from the line alone, while values that need a difference stay unset when a side is missing or
 * its counter went down. Only a line that read_live_tick refuses gives an error; a section that
 * cannot be parsed just leaves its fields empty.
 */
#include "health/live/live_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "health/collector/collector_text.h"
#include "health/live/live_tick.h"
#include "util/try.h"
#include "util/utf8.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxProcessNameChars = 48;
constexpr std::size_t kTopGroups = 8;
// Fixed for every server: rss is multiplied by this and disk counts by the next to give bytes, and
// process ticks are divided by the last to give seconds.
constexpr double kPageBytes = 4096.0;
constexpr double kSectorBytes = 512.0;
constexpr double kTicksPerSecond = 100.0;

std::uint64_t cpu_total(const CpuTotals& c) {
  std::uint64_t sum = 0;
  for (const auto part : {c.user, c.nice, c.system, c.idle, c.iowait, c.irq, c.softirq, c.steal}) {
    // An overflowing sum stays at the maximum; wrapped to a small total, it would look like a
    // counter that went down.
    sum = saturating_add(sum, part);
  }
  return sum;
}

// Waiting for I/O counts as idle here, so the busy share leaves it out and the sample reports it
// separately.
std::uint64_t idle_all(const CpuTotals& c) { return saturating_add(c.idle, c.iowait); }

std::vector<CpuTotals> read_per_core(std::string_view stat, std::size_t expected) {
  std::vector<CpuTotals> cores;
  cores.reserve(expected);
  for (std::string_view line; next_line(stat, line);) {
    // A digit must follow "cpu": "cpu0 ..." is taken, while the summary line "cpu  ..." has a
    // space there and is skipped. The length test comes first because line[3] is read.
    if (line.size() < 4 || !line.starts_with("cpu") || line[3] < '0' || line[3] > '9') continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    if (auto counters = parse_cpu_counters(line.substr(space + 1))) cores.push_back(*counters);
  }
  return cores;
}

void read_network(std::string_view net, TickCounters& into) {
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  bool any = false;
  for (std::string_view line; next_line(net, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Loopback traffic stays inside the machine and would inflate both sums.
    if (trim_unicode_white_space(line.substr(0, colon)) == "lo") continue;
    // The first and the ninth of the numbers; tokens that are not numbers do not count.
    const std::string_view values = line.substr(colon + 1);
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    std::size_t numbers = 0;
    std::size_t at = 0;
    for (std::string_view token = next_token(values, at); !token.empty() && numbers < 9;
         token = next_token(values, at)) {
      const auto number = parse_unsigned(token);
      if (!number) continue;
      if (numbers == 0) received = *number;
      if (numbers == 8) sent = *number;
      ++numbers;
    }
    // With fewer than nine numbers no sent value was read, so the interface is left out of both
    // sums.
    if (numbers < 9) continue;
    rx = saturating_add(rx, received);
    tx = saturating_add(tx, sent);
    any = true;
  }
  // With no usable interface the counters stay unset, and rate then gives none instead of a false
  // zero.
  if (any) {
    into.net_rx = rx;
    into.net_tx = tx;
  }
}

void read_disks(std::string_view disk, TickCounters& into) {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  bool any = false;
  for (std::string_view line; next_line(disk, line);) {
    std::size_t at = 0;
    // The fourth slot only detects surplus: a line of three tokens leaves it empty, a line of two
    // leaves fields[2] empty as well.
    std::array<std::string_view, 4> fields;
    for (auto& field : fields) field = next_token(line, at);
    if (fields[2].empty() || !fields[3].empty()) continue;  // exactly three
    const auto sectors_read = parse_unsigned(fields[1]);
    const auto sectors_written = parse_unsigned(fields[2]);
    if (!sectors_read || !sectors_written) continue;
    read = saturating_add(read, *sectors_read);
    written = saturating_add(written, *sectors_written);
    any = true;
  }
  if (any) {
    into.disk_read = read;
    into.disk_write = written;
  }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clean_process_name(std::string_view raw) {
  // Most names are short printable ASCII, which stays as it is.
  if (raw.size() <= kMaxProcessNameChars &&
      std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    return std::string(raw);
  }
  std::string name;
  std::size_t kept = 0;
  // The limit counts decoded characters, not bytes, and dropped control characters do not use it
  // up. The loop has no step of its own: decode_utf8_at moves `at` forward.
  for (std::size_t at = 0; at < raw.size() && kept < kMaxProcessNameChars;) {
    const char32_t c = decode_utf8_at(raw, at);
    if (is_control(c)) continue;
    append_utf8(name, c);
    ++kept;
  }
  return name;
}

// "pid utime stime rss name", split at single spaces; the name is the rest and may hold spaces.
ProcessTable read_processes(std::string_view procs, std::size_t expected) {
  std::vector<ProcessTable::Entry> entries;
  entries.reserve(expected);
  for (std::string_view line; next_line(procs, line);) {
    std::array<std::string_view, 5> parts;
    std::string_view rest = line;
    std::size_t count = 0;
    // "12 5 3 100 my app" gives four fields and leaves "my app" as the name. A doubled space makes
    // an empty field, which fails as a number and drops the line.
    while (count < 4) {
      const std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) break;
      parts[count++] = rest.substr(0, space);
      rest.remove_prefix(space + 1);
    }
    if (count < 4) continue;
    parts[4] = rest;
    const auto pid = parse_unsigned32(parts[0]);
    const auto utime = parse_unsigned(parts[1]);
    const auto stime = parse_unsigned(parts[2]);
    const auto rss = parse_unsigned(parts[3]);
    if (!pid || !utime || !stime || !rss) continue;
    entries.emplace_back(*pid, ProcessCounters{saturating_add(*utime, *stime), *rss, clean_process_name(parts[4])});
  }
  // group_processes walks two of these tables side by side, so the entries must be in pid order
  // however the line listed them.
  return ProcessTable::from_unsorted(std::move(entries));
}

// `previous` only supplies sizes to reserve; no value in the result depends on it.
TickCounters read_counters(const LiveTick& tick, const TickCounters& previous) {
  TickCounters counters;
  counters.t = tick.t;
  counters.cpu = parse_cpu_totals(tick.stat);
  counters.per_core = read_per_core(tick.stat, previous.per_core.size());
  read_network(tick.net, counters);
  read_disks(tick.disk, counters);
  // About as many as last time: one allocation for the lot.
  counters.processes = read_processes(tick.procs, previous.processes.size() + previous.processes.size() / 8 + 16);
  return counters;
}

// The busy share of one CPU (or all) between two readings, within 0 to 100; none when the
// counters do not allow a comparison.
std::optional<double> busy_percent(const CpuTotals& now, const CpuTotals& before) {
  const std::uint64_t total_now = cpu_total(now);
  const std::uint64_t total_before = cpu_total(before);
  // Without growth in the total the division below would be by zero or the unsigned difference
  // would wrap; a fallen idle count would wrap too.
  if (total_now <= total_before || idle_all(now) < idle_all(before)) return std::nullopt;
  const double delta_total = static_cast<double>(total_now - total_before);
  const double delta_idle = static_cast<double>(idle_all(now) - idle_all(before));
  // Totals going from 1000 to 1200 with idle from 800 to 950 give 1 - 150/200, so 25 percent. The
  // clamp matters when another part fell and idle grew by more than the total.
  return std::clamp((1.0 - delta_idle / delta_total) * 100.0, 0.0, 100.0);
}

// A per-second rate of a counter that did not go down, over at least one second.
std::optional<double> rate(std::optional<std::uint64_t> now, std::optional<std::uint64_t> before,
                           std::optional<std::int64_t> elapsed, double unit) {
  // A counter that fell, as after a restart, gives no rate for this reading; the next one compares
  // against the new, lower value.
  if (!now || !before || *now < *before || !elapsed || *elapsed < 1) return std::nullopt;
  // 2048 more sectors in 2 seconds, with a unit of 512, give 524288 bytes per second.
  return static_cast<double>(*now - *before) * unit / static_cast<double>(*elapsed);
}

// One group of processes of the same name: shares summed over its processes, then rounded.
struct Group {
  // Points into the names held by the current counters' process table, which must outlive the
  // group.
  std::string_view name;
  double cpu = 0;
  double mem = 0;
  std::uint32_t count = 0;
};

// The groups, in no particular order. Within a group the shares are summed in pid order.
std::vector<Group> group_processes(const TickCounters& now, const TickCounters& before,
                                   std::optional<std::uint64_t> mem_total, std::optional<std::int64_t> elapsed) {
  std::vector<Group> groups;
  groups.reserve(now.processes.size());
  // Open addressing over the groups by name: a line has a few hundred processes and far fewer
  // names, so this beats sorting every process by name.
  constexpr std::uint32_t kEmpty = UINT32_MAX;
  // A power of two, so that the mask can replace a modulo, and at least twice the processes, so
  // probing always meets an empty slot: 300 processes give 1024.
  std::size_t capacity = 16;
  while (capacity < now.processes.size() * 2) capacity *= 2;
  std::vector<std::uint32_t> slots(capacity, kEmpty);
  const std::size_t mask = capacity - 1;
  auto earlier = before.processes.begin();
  for (const auto& [pid, process] : now.processes) {
    // Both tables are in pid order: one walk finds each pid's earlier counters.
    while (earlier != before.processes.end() && earlier->first < pid) ++earlier;
    double cpu = 0.0;
    // A pid may have been reused, so the name must match and the ticks must not have fallen.
    // Otherwise the process adds no cpu share, but still counts and adds its memory.
    if (earlier != before.processes.end() && earlier->first == pid && earlier->second.name == process.name && elapsed &&
        *elapsed > 0 && process.ticks >= earlier->second.ticks) {
      // 150 ticks in 2 seconds are 1.5 seconds of work, so 75 percent. The scale is one core: a
      // process busy on several can pass 100.
      cpu = static_cast<double>(process.ticks - earlier->second.ticks) / kTicksPerSecond /
            static_cast<double>(*elapsed) * 100.0;
    }
    double mem = 0.0;
    if (mem_total && *mem_total > 0) {
      // 25600 pages are 100 MiB, which is about 9.8 percent of 1 GiB.
      mem = static_cast<double>(process.rss) * kPageBytes / static_cast<double>(*mem_total) * 100.0;
    }
    const std::string_view name = process.name;
    // On a collision the search moves to the next slot, wrapping at the end, until it finds this
    // name or an empty slot.
    std::size_t slot = std::hash<std::string_view>{}(name)&mask;
    while (slots[slot] != kEmpty && groups[slots[slot]].name != name) slot = (slot + 1) & mask;
    if (slots[slot] == kEmpty) {
      slots[slot] = static_cast<std::uint32_t>(groups.size());
      groups.push_back(Group{name, 0.0, 0.0, 0});
    }
    Group& group = groups[slots[slot]];
    group.cpu += cpu;
    group.mem += mem;
    ++group.count;
  }
  // Rounding waits for the full sum: ten processes at 0.04 make 0.4, but rounded one by one they
  // would make 0. Sorting then sees the rounded shares, so equal shown values are ties.
  for (Group& group : groups) {
    group.cpu = round_one_decimal(group.cpu);
    group.mem = round_one_decimal(group.mem);
  }
  return groups;
}

// The first groups in an order that the name completes (names are unique among groups): the
// same as a stable sort of the groups in name order, whatever order they come in.
template <typename Before>
std::vector<TopProcess> first_groups(std::vector<Group>& groups, Before before) {
  const auto end = groups.begin() + static_cast<std::ptrdiff_t>(std::min(groups.size(), kTopGroups));
  // Only the first eight places get sorted. The sort is not stable, so groups that neither side
  // puts first need the name to give the same order each time.
  std::partial_sort(groups.begin(), end, groups.end(), [&](const Group& a, const Group& b) {
    if (before(a, b)) return true;
    if (before(b, a)) return false;
    return a.name < b.name;
  });
  std::vector<TopProcess> top;
  top.reserve(static_cast<std::size_t>(end - groups.begin()));
  for (auto it = groups.begin(); it != end; ++it)
    top.push_back(TopProcess{std::string(it->name), it->cpu, it->mem, it->count});
  return top;
}

}  // namespace

double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

std::expected<LiveLineReading, std::string> process_live_line(std::string_view line, const TickCounters& previous) {
  const auto tick = CVN_TRY(read_live_tick(line));
  TickCounters counters = read_counters(tick, previous);

  LiveSample sample;
  sample.t = counters.t;
  std::optional<std::int64_t> elapsed;
  // An overflowing difference leaves elapsed unset. A zero or negative one is kept, but rate and
  // group_processes refuse it, so a clock set back gives no rates while the cpu percentages, which
  // need no time, remain.
  if (std::int64_t difference = 0; !__builtin_sub_overflow(counters.t, previous.t, &difference)) elapsed = difference;

  if (counters.cpu && previous.cpu) {
    const std::uint64_t total_now = cpu_total(*counters.cpu);
    const std::uint64_t total_before = cpu_total(*previous.cpu);
    // A result here also proves that the total grew, so the iowait division below cannot be by
    // zero.
    if (const auto busy = busy_percent(*counters.cpu, *previous.cpu)) {
      const double delta_total = static_cast<double>(total_now - total_before);
      // The iowait counter can go down while idle as a whole rises; that counts as no waiting.
      const std::uint64_t iowait_delta =
          counters.cpu->iowait >= previous.cpu->iowait ? counters.cpu->iowait - previous.cpu->iowait : 0;
      sample.cpu_percent = round_one_decimal(*busy);
      sample.iowait_percent =
          round_one_decimal(std::min(static_cast<double>(iowait_delta) * 100.0 / delta_total, 100.0));
    }
  }
  // Cores are matched by position, so a changed number of them leaves the list empty for this
  // reading.
  if (!counters.per_core.empty() && counters.per_core.size() == previous.per_core.size()) {
    sample.per_core.reserve(counters.per_core.size());
    for (std::size_t i = 0; i < counters.per_core.size(); ++i) {
      if (const auto busy = busy_percent(counters.per_core[i], previous.per_core[i])) {
        sample.per_core.push_back(round_one_decimal(*busy));
      }
    }
  }

  if (const auto memory = parse_meminfo(tick.mem)) {
    sample.mem_total = memory->total;
    sample.mem_used = memory->used;
    sample.mem_percent = memory->percent_used;
    sample.swap_total = memory->swap_total;
    sample.swap_used = memory->swap_used;
  }
  if (const auto load = parse_three_numbers(tick.load)) {
    sample.load1 = (*load)[0];
    sample.load5 = (*load)[1];
    sample.load15 = (*load)[2];
  }
  sample.net_rx_bps = rate(counters.net_rx, previous.net_rx, elapsed, 1.0);
  sample.net_tx_bps = rate(counters.net_tx, previous.net_tx, elapsed, 1.0);
  sample.disk_read_bps = rate(counters.disk_read, previous.disk_read, elapsed, kSectorBytes);
  sample.disk_write_bps = rate(counters.disk_write, previous.disk_write, elapsed, kSectorBytes);

  auto groups = group_processes(counters, previous, sample.mem_total, elapsed);
  // By cpu, then mem; the memory list by mem, then as the cpu list orders.
  if (!previous.processes.empty()) {
    // Without earlier processes every cpu share is zero, and this list would merely repeat the
    // memory order.
    sample.top_cpu = first_groups(
        groups, [](const Group& a, const Group& b) { return a.cpu != b.cpu ? a.cpu > b.cpu : a.mem > b.mem; });
  }
  // Needs one reading only. It may reorder the groups again, since the names already chosen were
  // copied.
  sample.top_mem = first_groups(
      groups, [](const Group& a, const Group& b) { return a.mem != b.mem ? a.mem > b.mem : a.cpu > b.cpu; });

  if (const auto left_out = parse_unsigned(tick.procs_left); left_out && *left_out > 0) {
    constexpr std::uint64_t kMost = UINT32_MAX;
    // Counts too large for 32 bits are capped, not wrapped.
    sample.processes_cut =
        ProcessesCut{static_cast<std::uint32_t>(std::min<std::uint64_t>(counters.processes.size(), kMost)),
                     static_cast<std::uint32_t>(std::min(*left_out, kMost))};
  }

  // The counters move out last, because the groups' names point into them until both lists are
  // built.
  return LiveLineReading{std::move(sample), std::move(counters)};
}

}  // namespace corvane
