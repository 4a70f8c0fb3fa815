#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane {

// Texts side by side in blocks of 1 MiB (a longer text in a block of its own), each text whole
// in one block. A block never moves, so a view into it stays valid while the arena lives. The
// texts of a large fleet then sit in a few dozen blocks, each below the size that malloc maps
// afresh on every call, instead of in hundreds of thousands of small strings.
class TextArena {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  // Texts that fill less than a block start in a smaller one.
  explicit TextArena(std::size_t first_block = kBlockSize) : next_block_(std::min(first_block, kBlockSize)) {}

  std::string_view add(std::string_view text) {
    if (text.empty()) return {};
    if (capacity_ - used_ < text.size()) {
      capacity_ = std::max(next_block_, text.size());
      next_block_ = kBlockSize;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t next_block_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace corvane
