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

#include <concepts>
#include <expected>
#include <type_traits>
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

// A function that turns the error E of a lower component into the caller's error.
template <class F, class E>
concept ErrorConverter = std::invocable<F&, E&&>;

// Converts the error of `result`, keeping the value: every crossing from one component's errors
// into another's goes through here, so fallible code reads straight down. libstdc++ 12 has no
// monadic std::expected, hence no transform_error. `convert` is a function of the lower error,
// for crossings that keep something of it (it runs only on failure):
//   TRY(map_error(crypto::aead::open(key, aad, box), ManifestError::from_crypto));
template <class T, class E, ErrorConverter<E> F>
[[nodiscard]] auto map_error(std::expected<T, E>&& result, F&& convert)
    -> std::expected<T, std::invoke_result_t<F&, E&&>> {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(result).value();
    }
  }
  return std::unexpected(convert(std::move(result).error()));
}

// The same where the lower error has nothing the caller's error should carry: it is dropped and
// `replacement` returned in its place (a converter, being more constrained, takes the overload
// above).
//   TRY(map_error(keyring.new_node_key(id), DriveError::internal("node:key_create")));
// The replacement is built before the call, success or not; where building it costs something
// (a detail made from ids), pass a function instead.
template <class T, class E, class R>
[[nodiscard]] std::expected<T, std::remove_cvref_t<R>> map_error(std::expected<T, E>&& result,
                                                                 R&& replacement) {
  return map_error(std::move(result),
                   [&](E&&) -> std::remove_cvref_t<R> { return std::forward<R>(replacement); });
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
