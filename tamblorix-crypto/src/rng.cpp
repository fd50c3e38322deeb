#include "tamblorix/crypto/rng.hpp"

#include <sodium.h>

#include "sodium.hpp"

namespace tamblorix::crypto::rng {

void fill_random(std::span<std::uint8_t> out) {
  detail::ensure_sodium();
  // getrandom(2) underneath; libsodium aborts rather than return weak bytes.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  fill_random(out);
  return out;
}

base::SecretBytes random_secret(std::size_t count) {
  base::SecretBytes out(count);
  fill_random(out.mutable_span());
  return out;
}

}  // namespace tamblorix::crypto::rng
