#pragma once

// Byte vocabulary shared by every component.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tamblorix::base {

// Owned bytes that hold nothing secret (ciphertexts, public keys, encodings).
using Bytes = std::vector<std::uint8_t>;
// A read-only view of bytes; every key, message and context is passed this way.
using ByteView = std::span<const std::uint8_t>;

// The UTF-8 bytes of a text, without a terminator.
[[nodiscard]] inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tamblorix::base
