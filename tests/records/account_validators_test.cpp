/*
 * Checks the rules for the text entered for an account: token, company name, color and icon, plus
 * the shortened hint made from a token. The validators are driven by tables of inputs and expected
 * answers, which run_cases and run_optional_cases walk through. An accepted input is compared with
 * its trimmed result, and a refused one with the complete validation error, so the wording shown
 * to the user is fixed too. The tables sit on the limits, where bytes, characters and code points
 * give different counts.
 */
#include "records/account_validators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The messages are spelled out again here instead of being shared with the validators, so a
// changed wording fails these tests until both places agree.
constexpr const char* kEnterToken = "Enter a Dizoz API token.";
constexpr const char* kLength = "That does not look like a Dizoz API token (unexpected length).";
constexpr const char* kSpace = "The token contains whitespace or control characters.";
constexpr const char* kBearer = "Paste only the token, without the 'Bearer' prefix.";
constexpr const char* kName = "Company name must be 1-80 characters.";
constexpr const char* kColor = "Color must be a hex value like #6366f1.";
constexpr const char* kIcon = "Icon must be up to 4 characters (e.g. an emoji or initials).";

// Repeats a piece of several bytes, which the std::string(count, char) constructor cannot do. With
// a two-byte letter, 10 repeats give 20 bytes but 10 characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One row for a validator that takes plain text. Whether accepted holds a value picks the branch
// in run_cases; the message is read only for a refusal, so accepted rows leave it empty.
struct TextCase {
  std::string input;
  std::optional<std::string> accepted;  // the answer, or none when refused
  std::string message;                  // the refusal
};

// Runs each row through the validator. A failed ASSERT returns from this function, so the rows
// after it are not tried, while a failed EXPECT lets the loop go on. The trace prints the input in
// escaped form, which keeps control bytes readable in a failure.
template <typename Validate>
void run_cases(const std::vector<TextCase>& cases, Validate validate) {
  for (const TextCase& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.input));
    const auto result = validate(test.input);
    if (test.accepted) {
      // This has to stop the function on failure, because the next line dereferences the result,
      // which is not allowed when it holds an error.
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *test.accepted);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), AppError::validation(test.message));
    }
  }
}

// The order is trim, empty, length, blanks and control characters, then prefix; the first broken
// rule gives the message. "Bearer " plus the 23-byte token is 30 bytes, so it passes the length
// check and is refused for its inner blank, before the prefix is looked at. Without that blank the
// prefix message appears.
TEST(AccountValidators, TokenRulesInOrder) {
  const std::string token = "dzz_0123456789abcdefXYZ";
  // Token length is counted in bytes. These 10 letters make 20 bytes and pass, while 9 of them
  // plus "a" make 19 and fail.
  const std::string two_byte_letters = repeat("\xC3\xA9", 10);  // 20 bytes, 10 characters
  // The limits are 20 and 4096 bytes, both allowed. The row with a NUL passes its length of 21
  // explicitly, since a plain literal would end at the NUL and be refused as too short instead.
  // The prefix is compared without regard to case and needs all six letters, so "beare_" is
  // accepted.
  run_cases(
      {
          {"  " + token + "\r\n", token, ""},
          {"\t\xC2\xA0\xE3\x80\x80" + token + "\xE2\x80\xA8", token, ""},
          {"", std::nullopt, kEnterToken},
          {" \n\t\xC2\x85 ", std::nullopt, kEnterToken},
          {std::string(19, 'a'), std::nullopt, kLength},
          {std::string(20, 'a'), std::string(20, 'a'), ""},
          {std::string(4096, 'a'), std::string(4096, 'a'), ""},
          {std::string(4097, 'a'), std::nullopt, kLength},
          {two_byte_letters, two_byte_letters, ""},
          {repeat("\xC3\xA9", 9) + "a", std::nullopt, kLength},
          {"abcdefghij\tklmnopqrst", std::nullopt, kSpace},
          {"abcdefghij\xC2\xA0klmnopqrs", std::nullopt, kSpace},
          {"abcdefghij\xC2\x85klmnopqrs", std::nullopt, kSpace},
          {"abcdefghij\x7Fklmnopqrst", std::nullopt, kSpace},
          {"abcdefghij\xC2\x9Fklmnopqrs", std::nullopt, kSpace},
          {std::string("abcdefghij\0klmnopqrst", 21), std::nullopt, kSpace},
          {"Bearer " + token, std::nullopt, kSpace},
          {"Bearer" + token, std::nullopt, kBearer},
          {"BEARER" + token, std::nullopt, kBearer},
          {"bEaReR" + token, std::nullopt, kBearer},
          {"bearerish_token_text_here", std::nullopt, kBearer},
          {"beare_0123456789abcdefXYZ", "beare_0123456789abcdefXYZ", ""},
          // Length is checked before the prefix: a short glued prefix reports the length.
          {"Bearerabc", std::nullopt, kLength},
      },
      [](const std::string& input) { return validate_dizoz_token(input); });
}

TEST(AccountValidators, CompanyNameCountsCharacters) {
  // These 80 letters take 160 bytes and must be accepted, so the name limit counts characters,
  // unlike the token limit. Trimming comes before counting: 80 letters with a blank on each side
  // still fit.
  const std::string eighty_two_byte = repeat("\xC3\xA9", 80);
  run_cases(
      {
          {"  Acme GmbH \t", "Acme GmbH", ""},
          {"A", "A", ""},
          {eighty_two_byte, eighty_two_byte, ""},
          {std::string(80, 'n'), std::string(80, 'n'), ""},
          {std::string(81, 'n'), std::nullopt, kName},
          {" " + std::string(80, 'n') + " ", std::string(80, 'n'), ""},
          {"", std::nullopt, kName},
          {"    ", std::nullopt, kName},
          {"\xE2\x80\x83\xC2\xA0", std::nullopt, kName},
      },
      [](const std::string& input) { return validate_company_name(input); });
}

// The two layers of accepted mean different things: an empty outer value is a refusal, an empty
// inner one is an accepted input that counts as absent. In a table row std::nullopt fills the
// outer layer, so an accepted absence must be written as Opt{}.
struct OptionalCase {
  std::optional<std::string> input;
  std::optional<std::optional<std::string>> accepted;  // the answer, or none when refused
};

// Works like run_cases, but the input may be missing and one message serves all refusals of a
// table.
template <typename Validate>
void run_optional_cases(const std::vector<OptionalCase>& cases, Validate validate, const std::string& message) {
  for (const OptionalCase& test : cases) {
    SCOPED_TRACE(test.input ? testing::PrintToString(*test.input) : std::string("absent"));
    const auto result = validate(test.input);
    if (test.accepted) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *test.accepted);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), AppError::validation(message));
    }
  }
}

using Opt = std::optional<std::string>;

// Missing and blank inputs are accepted as no color. Rows such as "##abcde" have the right length
// of seven bytes, so only the check of each character can refuse them.
TEST(AccountValidators, ColorIsSevenHexBytesWithCaseKept) {
  run_optional_cases(
      {
          {std::nullopt, Opt{}},
          {"", Opt{}},
          {"  \t", Opt{}},
          {"  #ABCDEF ", Opt{"#ABCDEF"}},
          {"#6366f1", Opt{"#6366f1"}},
          {"#a0B9c8", Opt{"#a0B9c8"}},
          {"#abc", std::nullopt},
          {"abcdef", std::nullopt},
          {"#abcdeg", std::nullopt},
          {"#abcdef0", std::nullopt},
          {"# abcde", std::nullopt},
          {"##abcde", std::nullopt},
          {"#\xEF\xBC\xA1\xEF\xBC\xA2", std::nullopt},  // full-width letters: seven bytes, not hex
      },
      [](const Opt& input) { return validate_color(input); }, kColor);
}

TEST(AccountValidators, IconCountsCodePoints) {
  // One flag on screen is two code points. Two flags make four and are accepted; adding "x" makes
  // five and is refused, although a reader sees only three symbols.
  const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // two regional indicators
  const std::string rocket = "\xF0\x9F\x9A\x80";
  // Man, ZWJ, woman, ZWJ, girl: five code points.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  run_optional_cases(
      {
          {std::nullopt, Opt{}},
          {" ", Opt{}},
          {"ABCD", Opt{"ABCD"}},
          {" AB ", Opt{"AB"}},
          {"ABCDE", std::nullopt},
          {flag, Opt{flag}},
          {flag + flag, Opt{flag + flag}},
          {flag + flag + "x", std::nullopt},
          {rocket, Opt{rocket}},
          {family, std::nullopt},
      },
      [](const Opt& input) { return validate_icon(input); }, kIcon);
}

TEST(AccountValidators, TokenHintKeepsTheLastFourCharacters) {
  // The hint is an ellipsis followed by the last four characters, and shorter tokens follow it
  // whole. The mixed token keeps 2 + 3 + 4 + 1 = 10 bytes, so cutting at four bytes would split a
  // character. Some literals are split after \xA6 because a following "a" is a hex digit and would
  // be read as part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc",
       "\xE2\x80\xA6"
       "abc"},
      {"", "\xE2\x80\xA6"},
      {"abcd",
       "\xE2\x80\xA6"
       "abcd"},
      {std::string(36, 'x') + "WXYZ", "\xE2\x80\xA6WXYZ"},
      {"token-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80z", "\xE2\x80\xA6\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x80z"},
      {"\xC3\xA9\xC3\xA9", "\xE2\x80\xA6\xC3\xA9\xC3\xA9"},
  };
  for (const auto& [token, hint] : cases) EXPECT_EQ(make_token_hint(token), hint) << token;
}

}  // namespace
}  // namespace corvane
