#pragma once

// Ed25519 signatures (RFC 8032) with strict verification.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::sign {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;
using Ed25519PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using Ed25519Signature = std::array<std::uint8_t, kSignatureBytes>;

class Ed25519KeyPair {
 public:
  // A new pair from a random 32-byte seed.
  [[nodiscard]] static Ed25519KeyPair generate();
  // The pair of a 32-byte seed (the same seed always gives the same pair); other lengths fail
  // with InvalidKeyLength.
  [[nodiscard]] static error::Result<Ed25519KeyPair> from_seed(ByteView seed);

  [[nodiscard]] const Ed25519PublicKey& public_bytes() const { return public_; }
  // The seed, for storing the device's pair.
  [[nodiscard]] ByteView seed() const { return secret_key_.span().first(kSeedBytes); }

  // Standard (pure) Ed25519 over the message bytes.
  [[nodiscard]] Ed25519Signature sign(ByteView message) const;

 private:
  Ed25519KeyPair(base::SecretBytes secret_key, const Ed25519PublicKey& public_key)
      : secret_key_(std::move(secret_key)), public_(public_key) {}

  // libsodium's secret key form, seed || public key. The expanded scalar is recomputed from
  // the seed inside every signature and wiped there, so it never lives beyond one call.
  base::SecretBytes secret_key_;
  Ed25519PublicKey public_;
};

// Succeeds when `signature` is a valid Ed25519 signature of `message` under `public_key`.
// A key that is not 32 bytes fails with InvalidKeyLength; everything else (a signature that is
// not 64 bytes, a key off the curve, a failed equation) with SignatureInvalid. Strict: a
// non-canonical S, and a key or R point of small order, are refused.
[[nodiscard]] error::Result<void> ed25519_verify(ByteView public_key, ByteView message,
                                                 ByteView signature);

}  // namespace tamblorix::crypto::sign
