#include "tamblorix/crypto/agree.hpp"

#include <sodium.h>

#include "sodium.hpp"
#include "tamblorix/crypto/hkdf.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::agree {
namespace {

using error::CryptoError;

static_assert(kX25519KeyBytes == crypto_scalarmult_curve25519_BYTES);
static_assert(kX25519KeyBytes == crypto_scalarmult_curve25519_SCALARBYTES);

}  // namespace

X25519KeyPair X25519KeyPair::generate() {
  return X25519KeyPair(rng::random_secret(kX25519KeyBytes));
}

error::Result<X25519KeyPair> X25519KeyPair::from_secret(ByteView secret) {
  if (secret.size() != kX25519KeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kX25519KeyBytes, secret.size()));
  }
  return X25519KeyPair(base::SecretBytes::copy_of(secret));
}

X25519PublicKey X25519KeyPair::public_bytes() const {
  crypto::detail::ensure_sodium();
  X25519PublicKey out{};
  // Cannot fail: the base point has full order, so the product is never zero.
  crypto_scalarmult_curve25519_base(out.data(), secret_.data());
  return out;
}

error::Result<base::SecretBytes> X25519KeyPair::diffie_hellman(ByteView peer_public) const {
  if (peer_public.size() != kX25519KeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kX25519KeyBytes, peer_public.size()));
  }
  crypto::detail::ensure_sodium();
  base::SecretBytes shared(kX25519KeyBytes);
  // libsodium refuses (returns -1) when the product is all zero, i.e. the peer sent a point of
  // small order that would force a known shared secret; `shared` is wiped on that path. No key
  // can be agreed then, which is a failed derivation rather than anything about signatures.
  if (crypto_scalarmult_curve25519(shared.data(), secret_.data(), peer_public.data()) != 0) {
    return std::unexpected(CryptoError::key_derivation_failed(kSmallOrderPeer));
  }
  return shared;
}

error::Result<base::SecretBytes> derive_shared_key(const base::SecretBytes& shared,
                                                     ByteView context, ByteView extra) {
  Bytes info;
  info.reserve(context.size() + 1 + extra.size());
  info.insert(info.end(), context.begin(), context.end());
  info.push_back(0);
  info.insert(info.end(), extra.begin(), extra.end());
  return hkdf::hkdf_sha256(shared, as_bytes(labels::kAgreementHkdfSalt), info, 32);
}

}  // namespace tamblorix::crypto::agree
