#pragma once

// X25519 key agreement (RFC 7748) and the derivation of a symmetric key from it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::agree {

inline constexpr std::size_t kX25519KeyBytes = 32;
using X25519PublicKey = std::array<std::uint8_t, kX25519KeyBytes>;

// The reason carried when a peer's point of small order leaves nothing to agree on.
inline constexpr char kSmallOrderPeer[] = "peer public key has small order";

class X25519KeyPair {
 public:
  // A new pair from 32 bytes of the operating system's random source.
  [[nodiscard]] static X25519KeyPair generate();
  // The pair of a stored 32-byte secret scalar (kept unclamped, as stored; the scalar is
  // clamped at each multiplication). Other lengths fail with InvalidKeyLength.
  [[nodiscard]] static error::Result<X25519KeyPair> from_secret(ByteView secret);

  // The base-point product of the clamped secret: the Montgomery u-coordinate.
  [[nodiscard]] X25519PublicKey public_bytes() const;
  // The 32-byte shared secret with the peer. A peer key that is not 32 bytes fails with
  // InvalidKeyLength; a low-order peer point (all-zero result) with KeyDerivationFailed
  // carrying kSmallOrderPeer.
  [[nodiscard]] error::Result<base::SecretBytes> diffie_hellman(ByteView peer_public) const;

  // The secret scalar, for storing the device's pair.
  [[nodiscard]] const base::SecretBytes& secret_bytes() const { return secret_; }

 private:
  explicit X25519KeyPair(base::SecretBytes secret) : secret_(std::move(secret)) {}

  base::SecretBytes secret_;
};

// A 32-byte key: HKDF-SHA256 over the shared secret, salted with the agreement salt, with the
// info context || 0x00 || extra. The zero byte keeps (context, extra) pairs apart.
[[nodiscard]] error::Result<base::SecretBytes> derive_shared_key(
    const base::SecretBytes& shared, ByteView context, ByteView extra);

}  // namespace tamblorix::crypto::agree
