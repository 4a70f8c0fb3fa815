/*
 * Checks how raw ssh error output is boiled down to one short line for display. Lines are trimmed,
 * noise is dropped, the rest is joined with " | ", secrets are masked and the result is cut to a
 * limit, with masking coming before the cut.
 */
#include "ssh/ssh_stderr.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CleanSshStderr, DropsBlankBannerAndPermanentlyAddedLines) {
  const std::string text =
      "\r\n@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
      "Warning: Permanently added '[10.0.0.5]:22' (ED25519) to the list of known hosts.\r\n"
      "  deploy@10.0.0.5: Permission denied (publickey).  \r\n";
  EXPECT_EQ(clean_ssh_stderr(text), "deploy@10.0.0.5: Permission denied (publickey).");
}

TEST(CleanSshStderr, JoinsKeptLinesInOrder) {
  EXPECT_EQ(clean_ssh_stderr("first\nsecond\n\nthird"), "first | second | third");
  EXPECT_EQ(clean_ssh_stderr(""), "");
  EXPECT_EQ(clean_ssh_stderr("\n  \n"), "");
}

TEST(CleanSshStderr, DropsSshsOwnNameInFrontOfALine) {
  EXPECT_EQ(clean_ssh_stderr("ssh: connect to host h port 22: Connection refused\r\n"),
            "connect to host h port 22: Connection refused");
  // The prefix goes only at the start of a trimmed line with text behind it, so a bare "ssh:"
  // survives.
  EXPECT_EQ(clean_ssh_stderr("Warning: x\n  ssh:  Could not resolve hostname h\nssh:\nnot ssh: here"),
            "Warning: x | Could not resolve hostname h | ssh: | not ssh: here");
}

TEST(CleanSshStderr, CutsAtFourHundredCharacters) {
  std::string long_line;
  for (int i = 0; i < 100; ++i) long_line += "word ";
  // The 500 characters are cut after 80 words of five, and the space before the ellipsis stays.
  EXPECT_EQ(clean_ssh_stderr(long_line), long_line.substr(0, 400) + "…");
  // Characters, not bytes.
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "éé ";
  std::string expected;
  // 133 groups of three make 399 characters, and one more é reaches 400.
  for (int i = 0; i < 133; ++i) expected += "éé ";
  expected += "é";
  EXPECT_EQ(clean_ssh_stderr(wide), expected + "…");
}

TEST(CleanSshStderr, RedactsBeforeCutting) {
  // A long opaque token across the cut: cut first, its first 29 characters would be too short to
  // be recognised and would stay in the text.
  std::string words;
  // 370 characters of words plus the 10 of the marker stay under the limit, hence no ellipsis.
  for (int i = 0; i < 74; ++i) words += "word ";
  const std::string cleaned = clean_ssh_stderr(words + std::string(80, 'A'));
  EXPECT_EQ(cleaned, words + "[REDACTED]");
}

}  // namespace
}  // namespace corvane
