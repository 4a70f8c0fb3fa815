/*
 * Feeds lists of pid and name pairs to ProcessTable::from_unsorted and checks that iterating the
 * table gives ascending pids, each once, with the name read last. Each case then looks up its
 * expected pids and one absent pid through contains, find and at, which must agree.
 */
#include "health/live/process_table.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::vector<std::uint32_t> pids(const ProcessTable& table) {
  std::vector<std::uint32_t> out;
  for (const auto& [pid, process] : table) out.push_back(pid);
  return out;
}

TEST(ProcessTable, ReadOrderBecomesPidOrderAndTheLastOfAPidCounts) {
  struct Case {
    std::string what;
    // Entries in the order they were read; `pids` and `names` below are parallel lists in the
    // table's order.
    std::vector<ProcessTable::Entry> read;
    std::vector<std::uint32_t> pids;
    std::vector<std::string> names;
  };
  // The counter is 1 in every entry, so only the name shows which of several readings of a pid was
  // kept.
  const auto entry = [](std::uint32_t pid, std::string name) {
    return ProcessTable::Entry{pid, ProcessCounters{pid, 1, std::move(name)}};
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"in pid order already", {entry(1, "a"), entry(2, "b"), entry(30, "c")}, {1, 2, 30}, {"a", "b", "c"}},
      {"in text order, as a glob lists /proc",
       {entry(1, "a"), entry(10, "b"), entry(100, "c"), entry(2, "d"), entry(20, "e")},
       {1, 2, 10, 20, 100},
       {"a", "d", "b", "e", "c"}},
      {"in text order up to ten digits",
       {entry(1'000'000'000, "a"), entry(4'294'967'295, "b"), entry(5, "c"), entry(42, "d")},
       {5, 42, 1'000'000'000, 4'294'967'295},
       {"c", "d", "a", "b"}},
      {"in neither order", {entry(20, "a"), entry(3, "b"), entry(10, "c")}, {3, 10, 20}, {"b", "c", "a"}},
      {"in text order with a pid read twice",
       {entry(1, "a"), entry(10, "b"), entry(2, "c"), entry(10, "d")},
       {1, 2, 10},
       {"a", "c", "d"}},
      {"a pid read twice in order", {entry(1, "a"), entry(1, "b"), entry(2, "c")}, {1, 2}, {"b", "c"}},
      {"a pid read three times out of order",
       {entry(9, "first"), entry(3, "x"), entry(9, "second"), entry(1, "y"), entry(9, "last")},
       {1, 3, 9},
       {"y", "x", "last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessTable table = ProcessTable::from_unsorted(c.read);
    EXPECT_EQ(pids(table), c.pids);
    std::vector<std::string> names;
    // With 10 read as "b" and later as "d", the names come out as a, c, d for pids 1, 2, 10.
    for (const auto& [pid, process] : table) names.push_back(process.name);
    EXPECT_EQ(names, c.names);
    for (const auto pid : c.pids) {
      ASSERT_TRUE(table.contains(pid)) << pid;
      // Compares addresses: both lookups must reach the same stored element, not equal copies.
      EXPECT_EQ(table.find(pid), &table.at(pid));
    }
    // No case reads pid 4, so it is absent from every table, including the empty one.
    EXPECT_FALSE(table.contains(4));
    EXPECT_EQ(table.find(4), nullptr);
    EXPECT_THROW((void)table.at(4), std::out_of_range);
  }
}

}  // namespace
}  // namespace corvane
