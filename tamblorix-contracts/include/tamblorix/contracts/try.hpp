#pragma once

// Early return for std::expected, so fallible code reads straight down:
//   auto file = TRY(open_file(path));
// `__extension__` keeps -Wpedantic quiet about the statement expression (a GNU extension that
// both g++ and clang accept). g++ 12 crashes on co_await inside a statement expression, so in a
// coroutine await first and unwrap afterwards:
//   auto r = co_await provider->get_object(key);
//   auto stream = CO_TRY(std::move(r));
// Never use TRY inside a braced initializer list (`Row{TRY(a), TRY(b)}`): when a later element
// returns early, g++ 12 skips the destructors of the elements already built and leaks them.
// Unwrap into locals first.

#include <expected>
#include <utility>

#define TRY(expr)                                                              \
  __extension__({                                                              \
    auto&& tamblorix_try_r_ = (expr);                                          \
    if (!tamblorix_try_r_) return std::unexpected(std::move(tamblorix_try_r_).error()); \
    std::move(tamblorix_try_r_).value();                                       \
  })

#define CO_TRY(expr)                                                           \
  __extension__({                                                              \
    auto&& tamblorix_try_r_ = (expr);                                          \
    if (!tamblorix_try_r_) co_return std::unexpected(std::move(tamblorix_try_r_).error()); \
    std::move(tamblorix_try_r_).value();                                       \
  })

namespace tamblorix {

// Converts the error of `result` with `convert`, keeping the value. libstdc++ 12 has no
// monadic std::expected, so boundaries between components use this instead of transform_error.
template <class T, class E, class F>
[[nodiscard]] auto map_error(std::expected<T, E>&& result, F&& convert)
    -> std::expected<T, decltype(convert(std::move(result).error()))> {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(result).value();
    }
  }
  return std::unexpected(convert(std::move(result).error()));
}

// The named escape hatch for a result that cannot fail at this call site. Aborts with a
// message if it does, instead of a bare .value() that throws into code without exceptions.
template <class T, class E>
[[nodiscard]] T must(std::expected<T, E>&& result, const char* what);

}  // namespace tamblorix

#include <cstdio>
#include <cstdlib>

template <class T, class E>
T tamblorix::must(std::expected<T, E>&& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "fatal: %s failed where it cannot\n", what);
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}
