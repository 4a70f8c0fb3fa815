#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The words of an enum whose values run from 0 in declaration order: one table read both ways,
// so the words a state is stored and sent as are written down once.
template <typename Enum, std::size_t N>
class WordTable {
 public:
  constexpr explicit WordTable(const std::array<std::string_view, N>& words) : words_(words) {}

  constexpr std::string_view word(Enum value) const { return words_.at(static_cast<std::size_t>(value)); }

  // Exact and case-sensitive: any other text is no value.
  constexpr std::optional<Enum> parse(std::string_view word) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (words_[i] == word) return static_cast<Enum>(i);
    }
    return std::nullopt;
  }

  // True when `last` is the table's last word; a static_assert on it keeps table and enum the same length.
  constexpr bool ends_with(Enum last) const { return static_cast<std::size_t>(last) + 1 == N; }

 private:
  std::array<std::string_view, N> words_;
};

template <typename Enum, typename... Words>
constexpr WordTable<Enum, sizeof...(Words)> word_table(Words... words) {
  return WordTable<Enum, sizeof...(Words)>({std::string_view(words)...});
}

// A state word read from a stored row: compared as its enum, and written back byte for byte,
// also when the word is none of the table's (such a word compares unequal to every value).
template <typename Enum, const auto& Table>
class StoredWord {
 public:
  StoredWord() = default;
  StoredWord(Enum value) : known_(value) {}  // implicit: a value stands for its word
  explicit StoredWord(std::string_view word) : known_(Table.parse(word)) {
    if (!known_) unknown_ = word;
  }

  std::optional<Enum> known() const { return known_; }
  std::string_view word() const { return known_ ? Table.word(*known_) : std::string_view(unknown_); }

  bool operator==(Enum value) const { return known_ == value; }
  bool operator==(const StoredWord&) const = default;

 private:
  std::optional<Enum> known_;
  std::string unknown_;
};

}  // namespace corvane
