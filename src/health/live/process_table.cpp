#include "health/live/process_table.h"

#include <algorithm>

namespace corvane {

ProcessTable ProcessTable::from_unsorted(std::vector<Entry> entries) {
  ProcessTable table;
  const auto out_of_order = [](const Entry& a, const Entry& b) { return a.first >= b.first; };
  if (std::adjacent_find(entries.begin(), entries.end(), out_of_order) == entries.end()) {
    table.entries_ = std::move(entries);
    return table;
  }
  // Stable, so that of one pid the last read ends its run.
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
