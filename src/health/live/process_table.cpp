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
  // Pids with the places they were read at, sorted: of one pid the last place ends its run.
  std::vector<std::pair<std::uint32_t, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].first, i);
  std::sort(order.begin(), order.end());
  // The entries move into that order in place, cycle by cycle, each once; a place done is
  // marked by pointing at itself.
  std::vector<std::size_t> from(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) from[k] = order[k].second;
  for (std::size_t start = 0; start < from.size(); ++start) {
    if (from[start] == start) continue;
    Entry held = std::move(entries[start]);
    std::size_t at = start;
    while (from[at] != start) {
      entries[at] = std::move(entries[from[at]]);
      const std::size_t next = from[at];
      from[at] = at;
      at = next;
    }
    entries[at] = std::move(held);
    from[at] = at;
  }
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
