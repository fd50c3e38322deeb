#pragma once

// Big-endian integers and context-named field reads, the two things every part of the archive
// layout is made of.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/backup/io.hpp"

namespace tamblorix::backup::wire {

template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, N> big_endian(std::uint64_t value) {
  static_assert(N == 4 || N == 8);
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[N - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out;
}

[[nodiscard]] inline std::uint64_t read_big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Fills `out` from `in`; data that ends early is "<context>:truncated", any other failure
// "<context>:read", both backup_integrity_failed.
[[nodiscard]] format::Result<void> read_field(format::ByteSource& in, std::span<std::uint8_t> out,
                                              std::string_view context);

}  // namespace tamblorix::backup::wire
