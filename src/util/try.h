#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace corvane {
// A type that is, by itself, what a function returns when it fails (a reply carrying its failure),
// so a converter's value of it goes out as it is instead of as an error. Its header says so.
template <typename T>
inline constexpr bool is_whole_failure = false;
template <typename E>
inline constexpr bool is_whole_failure<std::unexpected<E>> = true;
}  // namespace corvane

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

// What CVN_TRY returns: the error unchanged, or as its converter made it.
template <typename E>
std::unexpected<std::remove_cvref_t<E>> pass_on(E&& error) {
  return std::unexpected<std::remove_cvref_t<E>>(std::forward<E>(error));
}
template <typename E, typename Convert>
auto pass_on(E&& error, Convert&& convert) {
  auto converted = std::invoke(std::forward<Convert>(convert), std::forward<E>(error));
  if constexpr (is_whole_failure<decltype(converted)>) {
    return converted;
  } else {
    return std::unexpected<decltype(converted)>(std::move(converted));
  }
}
}  // namespace corvane::detail

// The value of a std::expected (a Result or any other), or returns from the enclosing function:
// - CVN_TRY(expr): the error, of its own type and unchanged, which the function's result must take:
//   `auto rows = CVN_TRY(fetch_rows(c));`;
// - CVN_TRY(expr, convert): convert(error) as the function's error, or, where that is a whole failure
//   (see is_whole_failure), as the function's result:
//   `auto name = CVN_TRY(fields.required_string("name"), &JsonError::to_string);`,
//   `auto id = CVN_TRY(args.text("id"), reply_plain);`.
#define CVN_TRY(expr, ...)                                                                                      \
  __extension__({                                                                                               \
    auto cvn_try_result = (expr);                                                                               \
    static_assert(::corvane::detail::expected_like<decltype(cvn_try_result)>, "CVN_TRY takes a std::expected"); \
    if (!cvn_try_result)                                                                                        \
      return ::corvane::detail::pass_on(::std::move(cvn_try_result).error() __VA_OPT__(, ) __VA_ARGS__);        \
    ::corvane::detail::take_value(::std::move(cvn_try_result));                                                 \
  })
