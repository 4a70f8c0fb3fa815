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
  // The entries themselves, names and all, move once.
  std::vector<std::pair<std::uint32_t, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].first, i);
  std::sort(order.begin(), order.end());
  table.entries_.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + 1 < order.size() && order[k + 1].first == order[k].first) continue;
    table.entries_.push_back(std::move(entries[order[k].second]));
  }
  return table;
}

const ProcessCounters* ProcessTable::find(std::uint32_t pid) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                                   [](const Entry& entry, std::uint32_t wanted) { return entry.first < wanted; });
  return it != entries_.end() && it->first == pid ? &it->second : nullptr;
}

}  // namespace corvane
