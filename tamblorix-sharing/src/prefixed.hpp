#pragma once

// Writers of the byte layouts that sharing hashes and signs: big-endian integers and items
// prefixed with their 4-byte big-endian length.

#include <cstdint>
#include <string_view>

#include "tamblorix/base/bytes.hpp"

namespace tamblorix::sharing::prefixed {

inline void put_u32(base::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Two's complement, as the value's bits.
inline void put_i64(base::Bytes& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

inline void put_item(base::Bytes& out, base::ByteView bytes) {
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

inline void put_item(base::Bytes& out, std::string_view text) {
  put_item(out, base::as_bytes(text));
}

}  // namespace tamblorix::sharing::prefixed
