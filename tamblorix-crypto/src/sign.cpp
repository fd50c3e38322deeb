/*
 * Creates Ed25519 key pairs, signs messages and verifies detached signatures through libsodium.
 * Every pair is expanded from a seed, either random or given by the caller, and keeps the expanded
 * secret key for signing. Verification needs no pair, only the public key bytes.
 */
#include "tamblorix/crypto/sign.hpp"

#include <sodium.h>

#include "sodium.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::sign {
namespace {

using error::CryptoError;

// libsodium works on bare pointers with its own fixed sizes, so a constant that disagreed must
// stop the build rather than overrun a buffer.
static_assert(kSeedBytes == crypto_sign_ed25519_SEEDBYTES);
static_assert(kPublicKeyBytes == crypto_sign_ed25519_PUBLICKEYBYTES);
static_assert(kSignatureBytes == crypto_sign_ed25519_BYTES);
// The expanded secret key is the seed followed by the public key: 32 + 32 = 64 bytes.
static_assert(kSeedBytes + kPublicKeyBytes == crypto_sign_ed25519_SECRETKEYBYTES);

}  // namespace

Ed25519KeyPair Ed25519KeyPair::generate() {
  const base::SecretBytes seed = rng::random_secret(kSeedBytes);
  // A wrong seed length is the only error from_seed returns, and this seed has exactly kSeedBytes,
  // so callers get a plain pair instead of a result.
  return must(from_seed(seed.span()), "ed25519 pair from a 32-byte seed");
}

error::Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(ByteView seed) {
  // The library call below takes no length and reads kSeedBytes bytes, so a shorter seed would be
  // read past its end.
  if (seed.size() != kSeedBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kSeedBytes, seed.size()));
  }
  crypto::detail::ensure_sodium();
  base::SecretBytes secret_key(crypto_sign_ed25519_SECRETKEYBYTES);
  Ed25519PublicKey public_key{};
  crypto_sign_ed25519_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  return Ed25519KeyPair(std::move(secret_key), public_key);
}

Ed25519Signature Ed25519KeyPair::sign(ByteView message) const {
  crypto::detail::ensure_sodium();
  Ed25519Signature signature{};
  // The null argument skips the length output, since the signature size is fixed.
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                               secret_key_.data());
  return signature;
}

error::Result<void> ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kPublicKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kPublicKeyBytes, public_key.size()));
  }
  // A signature of the wrong length gives the same error as one that does not match; only a wrong
  // key length is reported separately.
  if (signature.size() != kSignatureBytes) {
    return std::unexpected(CryptoError::signature_invalid());
  }
  crypto::detail::ensure_sodium();
  // libsodium (built without its compatibility switch, as Debian ships it) checks S < L, and
  // refuses small-order and non-canonical public keys and small-order R.
  if (crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                          public_key.data()) != 0) {
    return std::unexpected(CryptoError::signature_invalid());
  }
  return {};
}

}  // namespace tamblorix::crypto::sign
