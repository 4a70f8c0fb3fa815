#include "health/live/process_table.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

using Entry = ProcessTable::Entry;

bool in_pid_order(const std::vector<Entry>& entries) {
  return std::adjacent_find(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.first >= b.first; }) == entries.end();
}

std::size_t decimal_digits(std::uint32_t pid) {
  std::size_t digits = 1;
  while (pid >= 10) {
    pid /= 10;
    ++digits;
  }
  return digits;
}

// /proc/[0-9]* lists pids in the order of their digits as text. Among pids of one length that
// is their numeric order, so putting the lengths in order, each run kept as it was, moves every
// entry once where a sort would move it many times.
std::vector<Entry> by_digit_count(std::vector<Entry>& entries) {
  constexpr std::size_t kMaxDigits = 10;
  std::array<std::size_t, kMaxDigits + 2> starts{};
  for (const Entry& entry : entries) ++starts[decimal_digits(entry.first) + 1];
  for (std::size_t d = 1; d < starts.size(); ++d) starts[d] += starts[d - 1];
  std::vector<Entry> ordered(entries.size());
  for (Entry& entry : entries) ordered[starts[decimal_digits(entry.first)]++] = std::move(entry);
  return ordered;
}

}  // namespace

ProcessTable ProcessTable::from_unsorted(std::vector<Entry> entries) {
  ProcessTable table;
  if (in_pid_order(entries)) {
    table.entries_ = std::move(entries);
    return table;
  }
  if (auto ordered = by_digit_count(entries); in_pid_order(ordered)) {
    table.entries_ = std::move(ordered);
    return table;
  } else {
    entries = std::move(ordered);
  }
  // Any other order, or a pid read twice. Stable, so that of one pid the last read ends its run.
  std::ranges::stable_sort(entries, {}, &Entry::first);
  // Of one pid only the last read stays.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) continue;
    if (kept != k) entries[kept] = std::move(entries[k]);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  table.entries_ = std::move(entries);
  return table;
}

const ProcessCounters* ProcessTable::find(std::uint32_t pid) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                                   [](const Entry& entry, std::uint32_t wanted) { return entry.first < wanted; });
  return it != entries_.end() && it->first == pid ? &it->second : nullptr;
}

}  // namespace corvane
