#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// Faults placed inside, at the edge of and after runs of eight ASCII bytes, which are taken a word
// at a time.
TEST(Utf8, ValidityWhereverTheFaultSits) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string run(16, 'a');
  const std::vector<Case> cases = {
      {"", true},
      {run, true},
      {run + "é" + run + "€😀", true},
      {"abcdefg\xFF", false},
      {"abcdefgh\xFF", false},
      {run + "\xC3", false},
      {run + "\xED\xA0\x80" + run, false},
      {run + "\xC0\xAF", false},
      {run + "\xF4\x90\x80\x80", false},
      {"abcdefg\xC3\xA9"
       "abcdefgh",
       true},
      {"abcdefgh" + std::string(1, '\x80') + "abcdefgh", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace corvane
