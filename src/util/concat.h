#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace corvane {

// The parts' elements in order in one list, each moved once: a list grown part by part moves all
// it holds again at every growth, which for large records is most of the cost of collecting them.
template <typename T>
std::vector<T> concat_moved(std::vector<std::vector<T>> parts) {
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t total = 0;
  for (const std::vector<T>& part : parts) total += part.size();
  std::vector<T> all;
  all.reserve(total);
  for (std::vector<T>& part : parts) std::ranges::move(part, std::back_inserter(all));
  return all;
}

}  // namespace corvane
