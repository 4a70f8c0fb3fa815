#include "security/redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

struct RedactionCase {
  std::string name;
  std::string input;
  std::string expected;
  friend void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }
};

class RedactTextTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactTextTest, ReplacesSecretsByShape) { EXPECT_EQ(redact_text(GetParam().input), GetParam().expected); }

const std::string kRun59(59, 'a');
const std::string kRun60 = std::string(30, 'A') + std::string(30, '7');

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactTextTest,
    ::testing::Values(
        RedactionCase{"plain_text_unchanged", "Connection refused by 10.0.0.1", "Connection refused by 10.0.0.1"},
        RedactionCase{"bearer_token", "sent Bearer abcdefgh123 to api", "sent Bearer [REDACTED] to api"},
        RedactionCase{"bearer_short_token_stays", "bearer abc1234", "bearer abc1234"},
        RedactionCase{"bearer_mixed_case", "BeArEr    zzzzzzzzzz", "BeArEr    [REDACTED]"},
        RedactionCase{"authorization_with_bearer_collapses", "Authorization: Bearer abcdefgh12345 next",
                      "Authorization: [REDACTED] next"},
        RedactionCase{"authorization_two_quoted_words", "header \"authorization=Basic dXNlcjpw\" tail",
                      "header \"authorization=[REDACTED] tail"},
        RedactionCase{"authorization_upper", "AUTHORIZATION:xyz", "AUTHORIZATION:[REDACTED]"},
        RedactionCase{"jwt", "id eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK done", "id [REDACTED] done"},
        RedactionCase{"query_string_value", "GET /x?token=abc123&page=2", "GET /x?token=[REDACTED]&page=2"},
        RedactionCase{"capital_key_with_blanks", "PASSWORD : hunter2, next", "PASSWORD : [REDACTED], next"},
        RedactionCase{"key_glued_to_word_not_found", "mytoken=abc123 x_secret=def", "mytoken=abc123 x_secret=def"},
        RedactionCase{"key_after_quote_found", "'secret=abc'", "'secret=[REDACTED]"},
        RedactionCase{"api_key_and_apikey", "api_key=1 apikey:2 passwd=3",
                      "api_key=[REDACTED] apikey:[REDACTED] passwd=[REDACTED]"},
        RedactionCase{"private_key_block",
                      "before -----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\nBBBB\n-----END OPENSSH PRIVATE KEY----- after",
                      "before [REDACTED PRIVATE KEY] after"},
        RedactionCase{"private_key_unterminated_to_end", "x -----BEGIN RSA PRIVATE KEY-----\nMIIE\nrest of text\n",
                      "x [REDACTED PRIVATE KEY]"},
        RedactionCase{"private_key_two_blocks",
                      "-----BEGIN PRIVATE KEY-----a-----END PRIVATE KEY----- mid -----BEGIN EC PRIVATE "
                      "KEY-----b-----END EC PRIVATE KEY-----",
                      "[REDACTED PRIVATE KEY] mid [REDACTED PRIVATE KEY]"},
        RedactionCase{"run_of_59_stays", "k " + kRun59 + " k", "k " + kRun59 + " k"},
        RedactionCase{"run_of_60_replaced", "k " + kRun60 + " k", "k [REDACTED] k"},
        RedactionCase{"run_of_60_then_underscore_stays", kRun60 + "_x", kRun60 + "_x"},
        RedactionCase{"run_of_60_then_non_ascii_letter_stays", kRun60 + "\xC3\xA9", kRun60 + "\xC3\xA9"},
        RedactionCase{"unicode_space_after_bearer",
                      "bearer\xE2\x80\x83"
                      "abcdefghij",
                      "bearer\xE2\x80\x83[REDACTED]"}),
    [](const auto& info) { return info.param.name; });

TEST(RedactKnownSecret, ReplacesSecretOfFourBytesOrMore) {
  EXPECT_EQ(redact_known_secret("tok abcd and abcd", "abcd"), "tok [REDACTED] and [REDACTED]");
  EXPECT_EQ(redact_known_secret("tok abc and abc", "abc"), "tok abc and abc");
  EXPECT_EQ(redact_known_secret("aaaaaa", "aaa"), "aaaaaa");
  EXPECT_EQ(redact_known_secret("xaaaaaaaay", "aaaa"), "x[REDACTED][REDACTED]y");
  // The shapes apply after the known secret is gone.
  EXPECT_EQ(redact_known_secret("s3cr3t-value password=x", "s3cr3t-value"), "[REDACTED] password=[REDACTED]");
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  const std::string five =
      "a\xC3\xA9"
      "cde";  // second character takes two bytes
  EXPECT_EQ(truncate_chars(five, 2), "a\xC3\xA9\xE2\x80\xA6");
  EXPECT_EQ(truncate_chars(five, 5), five);
  EXPECT_EQ(truncate_chars(five, 4),
            "a\xC3\xA9"
            "cd\xE2\x80\xA6");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("", 3), "");
  EXPECT_EQ(truncate_chars("abc", 0), "\xE2\x80\xA6");
}

TEST(RedactText, InvalidUtf8NeverFails) {
  const std::string input = std::string("password=\xFF\xFE ok");
  const std::string out = redact_text(input);
  EXPECT_EQ(out, "password=[REDACTED] ok");
}

TEST(RedactText, MatchingThatCannotFinishRedactsEverything) {
  // An unterminated key block makes the lazy scan walk the whole rest of the text.
  const std::string text = "before\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(200000, 'b') + "\nafter";
  EXPECT_EQ(redact_text(text), "before\n[REDACTED PRIVATE KEY]");
  for (const std::uint32_t limit : {1u, 100u, 1000u}) {
    EXPECT_EQ(redact_text(text, limit), "[REDACTED]") << limit;
  }
}

}  // namespace
}  // namespace corvane
