#pragma once

#include <expected>
#include <utility>

namespace corvane::detail {
template <typename T, typename E>
T take_value(std::expected<T, E>&& result) {
  return std::move(*result);
}
template <typename E>
void take_value(std::expected<void, E>&&) {}

// Declared only, to ask whether a type is a std::expected or a class made from one, as Result is.
template <typename V, typename E>
void as_expected(const std::expected<V, E>&);
template <typename T>
concept expected_like = requires(const T& value) { ::corvane::detail::as_expected(value); };
}  // namespace corvane::detail

// The value of a std::expected (a Result or any other), or returns its error, of its own type and
// unchanged, from the enclosing function, whose result must take that error:
// `auto rows = CVN_TRY(fetch_rows(c));`, `auto n = CVN_TRY(parse_port(text));`.
#define CVN_TRY(...)                                                                                            \
  __extension__({                                                                                               \
    auto cvn_try_result = (__VA_ARGS__);                                                                        \
    static_assert(::corvane::detail::expected_like<decltype(cvn_try_result)>, "CVN_TRY takes a std::expected"); \
    if (!cvn_try_result) return ::std::unexpected(::std::move(cvn_try_result).error());                         \
    ::corvane::detail::take_value(::std::move(cvn_try_result));                                                 \
  })
