/*
 * Exercises CVN_TRY, which unwraps a std::expected inside an expression or leaves the enclosing
 * function with its error. Most cases follow one pattern: an inner function succeeds or fails, an
 * outer one applies the macro, and the test looks at what the outer one returned. Later cases add
 * a second argument that converts the error before it is returned. What goes out then depends on
 * the converter's result: a plain value is wrapped as an error, a ready std::unexpected passes as
 * it is, and a type marked with is_whole_failure becomes the function's result.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace corvane {
namespace {

// A failed answer that is the whole answer, as a command's reply is.
struct Answer {
  bool ok = false;
  std::string text;
  // EXPECT_EQ needs this, both for a bare Answer and for one held as an error.
  bool operator==(const Answer&) const = default;
};

}  // namespace

// The unnamed namespace is closed around this because a template can't be specialised from a
// namespace nested inside its own. It also has to come before the first CVN_TRY that asks about
// Answer.
template <>
inline constexpr bool is_whole_failure<Answer> = true;

namespace {

static_assert(detail::expected_like<Result<int>>);
static_assert(detail::expected_like<std::expected<void, int>>);
// An optional has a value to unwrap but no error to hand on, so it must not be accepted.
static_assert(!detail::expected_like<std::optional<int>>);

// The range check comes first, so the subtraction yields 0 to 9; '7' - '0' gives 7.
std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected("not a digit: " + std::string(1, c));
  return c - '0';
}

// Two digits, stepping past each one it read; `steps` shows where an error stopped it.
std::expected<int, std::string> parse_two(const char* text, int& steps) {
  // If this fails the function returns here, before steps is touched. "x2" therefore ends with 0
  // steps, and "4y" gets past this line and ends with 1.
  const int tens = CVN_TRY(parse_digit(text[0]));
  ++steps;
  const int ones = CVN_TRY(parse_digit(text[1]));
  ++steps;
  return tens * 10 + ones;
}

TEST(CvnTry, YieldsTheValueOrReturnsTheErrorAtTheFirstFailure) {
  struct Case {
    const char* text;
    std::expected<int, std::string> want;
    int steps;
  };
  const Case cases[] = {
      {"42", 42, 2},
      {"x2", std::unexpected("not a digit: x"), 0},
      {"4y", std::unexpected("not a digit: y"), 1},
  };
  for (const Case& c : cases) {
    int steps = 0;
    EXPECT_EQ(parse_two(c.text, steps), c.want) << c.text;
    EXPECT_EQ(steps, c.steps) << c.text;
  }
}

TEST(CvnTry, MovesAMoveOnlyErrorThroughUnchanged) {
  auto owned = std::make_unique<int>(7);
  // The address is kept before ownership moves, so the last check can tell the same object from an
  // equal one.
  const int* const raw = owned.get();
  // This empties owned, so the lambda can deliver its pointer just once.
  auto failing = [&]() -> std::expected<int, std::unique_ptr<int>> { return std::unexpected(std::move(owned)); };
  // The value type differs from that of failing, so the inner result can't be returned whole; its
  // error has to be moved into a new one.
  auto outer = [&]() -> std::expected<std::string, std::unique_ptr<int>> {
    const int value = CVN_TRY(failing());
    return std::to_string(value);
  };
  auto result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().get(), raw);
}

TEST(CvnTry, MovesAMoveOnlyValueOut) {
  auto make = []() -> std::expected<std::unique_ptr<int>, int> { return std::make_unique<int>(5); };
  auto outer = [&]() -> std::expected<int, int> {
    // The pointer can't be copied, so this line compiles only if the macro hands out the value by
    // move.
    std::unique_ptr<int> owned = CVN_TRY(make());
    return *owned + 1;
  };
  EXPECT_EQ(outer(), 6);
}

TEST(CvnTry, VoidResultsPassOrReturnTheirError) {
  auto check = [](bool ok) -> std::expected<void, int> {
    if (!ok) return std::unexpected(ENOENT);
    return {};
  };
  auto outer = [&](bool ok) -> std::expected<int, int> {
    // With a void value there is nothing to assign, and the macro stands as a statement of its
    // own.
    CVN_TRY(check(ok));
    return 1;
  };
  EXPECT_EQ(outer(true), 1);
  EXPECT_EQ(outer(false), std::unexpected(ENOENT));
}

TEST(CvnTry, AppErrorsKeepTheirKindAndMessage) {
  auto inner = []() -> Result<int> { return fail(AppError::ssh("Connection refused")); };
  auto outer = [&]() -> Result<void> {
    // The int is dropped on success, and on failure the error crosses from Result<int> to
    // Result<void>.
    CVN_TRY(inner());
    return {};
  };
  const Result<void> result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::ssh("Connection refused"));
}

TEST(CvnTry, TheCallerMayWidenTheErrorType) {
  auto inner = []() -> std::expected<int, const char*> { return std::unexpected("too short"); };
  // The error leaves as a const char* and becomes a std::string while the return value is built.
  auto outer = [&]() -> std::expected<int, std::string> { return CVN_TRY(inner()) + 1; };
  EXPECT_EQ(outer(), std::unexpected(std::string("too short")));
}

TEST(CvnTry, EvaluatesItsExpressionOnce) {
  int calls = 0;
  auto counted = [&]() -> std::expected<int, int> { return ++calls; };
  // Two uses give 1 + 2 = 3 with two calls. A macro that ran its argument once to test it and
  // again to fetch the value would count four.
  auto outer = [&]() -> std::expected<int, int> { return CVN_TRY(counted()) + CVN_TRY(counted()); };
  EXPECT_EQ(outer(), 3);
  EXPECT_EQ(calls, 2);
}

// Keeps just the offending character; the message is made when a converter asks for it.
struct DigitError {
  char seen;
  std::string to_string() const { return std::string("not a digit: ") + seen; }
};

std::expected<int, DigitError> read_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(DigitError{c});
  return c - '0';
}

TEST(CvnTry, ConvertsTheErrorWhereAskedAndLeavesTheValue) {
  int conversions = 0;
  // Counting the calls shows that the converter stays idle on success: still 0 after '7', then 1
  // after 'z'.
  const auto count_and_name = [&](const DigitError& error) {
    ++conversions;
    return error.to_string();
  };
  auto by_function = [&](char c) -> std::expected<int, std::string> { return CVN_TRY(read_digit(c), count_and_name); };
  // A pointer to a member function works as the converter too, called on the error. The value
  // skips it, so '4' becomes 4 * 2 = 8.
  auto by_member = [](char c) -> std::expected<int, std::string> {
    return CVN_TRY(read_digit(c), &DigitError::to_string) * 2;
  };
  EXPECT_EQ(by_function('7'), 7);
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(by_function('z'), std::unexpected(std::string("not a digit: z")));
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(by_member('4'), 8);
  EXPECT_EQ(by_member('-'), std::unexpected(std::string("not a digit: -")));
}

// A converted value of the function's own value type must still go out as its error.
TEST(CvnTry, AConvertedErrorNeverBecomesTheValue) {
  // Value and error are both std::string here, so returning the converted text without
  // std::unexpected would compile and count as a success.
  auto outer = [](char c) -> std::expected<std::string, std::string> {
    return std::to_string(CVN_TRY(read_digit(c), &DigitError::to_string));
  };
  EXPECT_EQ(outer('3'), std::string("3"));
  EXPECT_EQ(outer('q'), std::unexpected(std::string("not a digit: q")));
}

TEST(CvnTry, AConverterThatMakesTheFailureItselfIsReturnedAsItIs) {
  // The converter already returns std::unexpected, which must not be wrapped a second time.
  const auto refuse = [](const DigitError& error) { return std::unexpected(Answer{false, error.to_string()}); };
  auto outer = [&](char c) -> std::expected<int, Answer> { return CVN_TRY(read_digit(c), refuse) + 1; };
  EXPECT_EQ(outer('1'), 2);
  EXPECT_EQ(outer('x'), std::unexpected(Answer{false, "not a digit: x"}));
}

TEST(CvnTry, AWholeFailureIsTheFunctionsResult) {
  const auto answer_of = [](const DigitError& error) { return Answer{false, error.to_string()}; };
  // The return type is Answer itself, with no std::expected around it. The converted error is
  // therefore returned bare, whereas in the test above the same type travels as the error of an
  // expected.
  auto outer = [&](char c) -> Answer {
    const int digit = CVN_TRY(read_digit(c), answer_of);
    return Answer{true, std::to_string(digit)};
  };
  EXPECT_EQ(outer('5'), (Answer{true, "5"}));
  EXPECT_EQ(outer('!'), (Answer{false, "not a digit: !"}));
}

}  // namespace
}  // namespace corvane
