/*
 * Checks a compile-time table that links enum values to words, and StoredWord, which holds either
 * a known value or text outside the table.
 */
#include "util/word_table.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

enum class Fruit { apple, pear, fig };
// Words belong to values by position, so they must follow the enum's order; the ends_with
// assertions check at compile time that the last word falls on fig.
constexpr auto kFruitWords = word_table<Fruit>("apple", "pear", "fig");
static_assert(kFruitWords.ends_with(Fruit::fig));
static_assert(!kFruitWords.ends_with(Fruit::pear));
using StoredFruit = StoredWord<Fruit, kFruitWords>;

TEST(WordTable, EveryValueReadsBackFromItsWordAndOtherTextIsNoValue) {
  for (const Fruit fruit : {Fruit::apple, Fruit::pear, Fruit::fig}) {
    EXPECT_EQ(kFruitWords.parse(kFruitWords.word(fruit)), fruit) << kFruitWords.word(fruit);
  }
  for (const std::string_view other : {"", "Apple", "pear ", " fig", "figs", "appl"}) {
    EXPECT_EQ(kFruitWords.parse(other), std::nullopt) << other;
  }
}

TEST(StoredWord, KnownWordComparesAsItsValueAndUnknownOneIsKeptByteForByte) {
  const StoredFruit pear("pear");
  EXPECT_EQ(pear, Fruit::pear);
  EXPECT_EQ(pear, StoredFruit(Fruit::pear));
  EXPECT_EQ(pear.word(), "pear");

  // The explicit length carries the string past the NUL, where a C string would end after "Pear".
  const std::string odd("Pear\0\xE2\x80\xAE\xC3", 8);
  const StoredFruit unknown(odd);
  EXPECT_EQ(unknown.known(), std::nullopt);
  EXPECT_EQ(unknown.word(), odd);
  for (const Fruit fruit : {Fruit::apple, Fruit::pear, Fruit::fig}) EXPECT_FALSE(unknown == fruit);
  // Two unknown words are compared by their text; having no known value does not make them equal.
  EXPECT_NE(unknown, StoredFruit("other"));
  EXPECT_EQ(StoredFruit().word(), "");
}

}  // namespace
}  // namespace corvane
