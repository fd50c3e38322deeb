#pragma once

// The JSON value of a message that comes over a page's bridge. Passphrases and provider secrets
// travel inside such messages, so every buffer the value (and the parser that builds it) gives
// back to the heap is zeroed first: the parser's growing token text, each string, key and
// container. Secret arguments leave it as SecretBytes (dispatch::ArgType::kSecret); nothing else
// of a call is kept past its extraction.

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/wipe.hpp"

namespace tamblorix::app::ipc {

// The heap's own allocator, zeroing each allocation before it is freed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    base::wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
    return true;
  }
};

using Text = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using Json = nlohmann::basic_json<std::map, std::vector, Text, bool, std::int64_t, std::uint64_t,
                                  double, WipingAllocator>;

// The largest message a bridge reads (an import of 10,000 paths fits), and the deepest nesting
// of objects and arrays: the page's deepest message has five levels, and the dialog options it
// passes on are copied recursively.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxDepth = 16;

// One message text as a value: nothing when it is longer than kMaxMessageBytes, nests deeper
// than kMaxDepth or is not JSON. `text` is zeroed before the call returns, whatever it held.
[[nodiscard]] std::optional<Json> parse_message(std::span<char> text);

// A string member as a plain text (for names and paths, never for secrets); nothing when it is
// missing or not a string.
[[nodiscard]] std::optional<std::string> text_member(const Json& object, std::string_view key);

}  // namespace tamblorix::app::ipc
