/*
 * Turns hex text into bytes and back, and builds byte runs that count upwards, so that tests can
 * write long inputs and expected outputs briefly.
 */
#pragma once

// Hex helpers for test vectors.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamblorix::crypto::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  // Takes two digits per step. The bound keeps hex[i + 1] in range, so a last unpaired digit is
  // dropped and empty text gives no bytes.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High nibble first, always two lowercase digits: 0x0b becomes "0b".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

// 0, 1, 2, ... n-1 (mod 256): the counting inputs of several published vectors.
inline std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(n);
  // The cast wraps past 255; counting(3, 0xff) gives ff, 00, 01.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace tamblorix::crypto::testing
