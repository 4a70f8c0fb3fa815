#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

struct ProcessCounters {
  std::uint64_t ticks = 0;  // utime + stime, saturating
  std::uint64_t rss = 0;    // pages
  std::string name;         // cleaned

  bool operator==(const ProcessCounters&) const = default;
};

// The processes of one live line by pid, in pid order. A sorted vector: a line brings a few
// hundred of them every two seconds, and a tree would allocate and free a node for each.
class ProcessTable {
 public:
  using Entry = std::pair<std::uint32_t, ProcessCounters>;

  // The processes as read, in any order; of one pid the last one read counts.
  static ProcessTable from_unsorted(std::vector<Entry> entries);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  const ProcessCounters* find(std::uint32_t pid) const;
  bool contains(std::uint32_t pid) const { return find(pid) != nullptr; }
  const ProcessCounters& at(std::uint32_t pid) const {
    if (const auto* found = find(pid)) return *found;
    throw std::out_of_range("no such pid");
  }

  bool operator==(const ProcessTable&) const = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace corvane
