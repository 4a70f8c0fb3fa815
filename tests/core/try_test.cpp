#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace corvane {
namespace {

static_assert(detail::expected_like<Result<int>>);
static_assert(detail::expected_like<std::expected<void, int>>);
static_assert(!detail::expected_like<std::optional<int>>);

std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected("not a digit: " + std::string(1, c));
  return c - '0';
}

// Two digits, stepping past each one it read; `steps` shows where an error stopped it.
std::expected<int, std::string> parse_two(const char* text, int& steps) {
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
  const int* const raw = owned.get();
  auto failing = [&]() -> std::expected<int, std::unique_ptr<int>> { return std::unexpected(std::move(owned)); };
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
    CVN_TRY(check(ok));
    return 1;
  };
  EXPECT_EQ(outer(true), 1);
  EXPECT_EQ(outer(false), std::unexpected(ENOENT));
}

TEST(CvnTry, AppErrorsKeepTheirKindAndMessage) {
  auto inner = []() -> Result<int> { return fail(AppError::ssh("Connection refused")); };
  auto outer = [&]() -> Result<void> {
    CVN_TRY(inner());
    return {};
  };
  const Result<void> result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::ssh("Connection refused"));
}

TEST(CvnTry, TheCallerMayWidenTheErrorType) {
  auto inner = []() -> std::expected<int, const char*> { return std::unexpected("too short"); };
  auto outer = [&]() -> std::expected<int, std::string> { return CVN_TRY(inner()) + 1; };
  EXPECT_EQ(outer(), std::unexpected(std::string("too short")));
}

TEST(CvnTry, EvaluatesItsExpressionOnce) {
  int calls = 0;
  auto counted = [&]() -> std::expected<int, int> { return ++calls; };
  auto outer = [&]() -> std::expected<int, int> { return CVN_TRY(counted()) + CVN_TRY(counted()); };
  EXPECT_EQ(outer(), 3);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace corvane
