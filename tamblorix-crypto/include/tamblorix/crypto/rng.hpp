#pragma once

// The operating system's random source: every key, nonce, salt and ephemeral secret of the
// system is drawn here. Drawing never fails; if the kernel source is unusable the process
// stops, because no secret could be made safely.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::rng {

void fill_random(std::span<std::uint8_t> out);

[[nodiscard]] Bytes random_bytes(std::size_t count);

// Key material drawn straight into wiping memory.
[[nodiscard]] base::SecretBytes random_secret(std::size_t count);

template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  fill_random(out);
  return out;
}

}  // namespace tamblorix::crypto::rng
