/*
 * Tests X25519 key agreement and the derivation of a 32-byte key from a shared secret. Values
 * published in RFC 7748 fix the arithmetic, while generated pairs show that both sides agree and
 * that a pair can be rebuilt from its secret. Each side passes the other's public bytes to
 * diffie_hellman(); derive_shared_key() turns a shared secret, a context and extra bytes into the
 * key.
 */
#include "tamblorix/crypto/agree.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace tamblorix::crypto::agree {
namespace {

using error::CryptoError;
using testing::from_hex;
using testing::to_hex;

// Only the secret is given, so the public half that the tests compare is computed by
// from_secret().
X25519KeyPair pair_of(const char* secret_hex) {
  return X25519KeyPair::from_secret(from_hex(secret_hex)).value();
}

// RFC 7748, section 6.1: both sides derive the same shared secret.
TEST(Agree, MatchesRfc7748DiffieHellman) {
  const auto alice = pair_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = pair_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(to_hex(alice.public_bytes()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob.public_bytes()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(to_hex(alice.diffie_hellman(bob.public_bytes()).value().span()), shared);
  EXPECT_EQ(to_hex(bob.diffie_hellman(alice.public_bytes()).value().span()), shared);
}

// RFC 7748, section 5.2: the scalar is clamped and the top bit of u is ignored.
TEST(Agree, MatchesRfc7748ScalarMultiplication) {
  // The scalar is loaded as a pair's secret and u is passed as the peer's public key, so
  // diffie_hellman() performs the bare multiplication.
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // Both rows depend on the masking. The first scalar starts with 0xa5, whose low three bits are
  // cleared, and the second u ends with 0x93, which is read as 0x13.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(pair_of(c.scalar).diffie_hellman(from_hex(c.u)).value().span()), c.out);
  }
}

TEST(Agree, RefusesWrongLengthsAndLowOrderPeers) {
  const auto pair = X25519KeyPair::generate();
  EXPECT_EQ(pair.diffie_hellman(Bytes(31, 9)).error(), CryptoError::invalid_key_length(32, 31));
  EXPECT_EQ(pair.diffie_hellman(Bytes(33, 9)).error(), CryptoError::invalid_key_length(32, 33));
  EXPECT_EQ(X25519KeyPair::from_secret(Bytes(31)).error(), CryptoError::invalid_key_length(32, 31));
  // Points of small order force a known shared secret: the all-zero point, the point 1, and
  // one of order 8.
  const Bytes low_order[] = {
      Bytes(32, 0),
      from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
      from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
  };
  // Clamping makes the secret scalar a multiple of 8, so these points give an all-zero result for
  // any pair. A randomly generated pair is therefore enough here.
  for (const Bytes& peer : low_order) {
    const auto shared = pair.diffie_hellman(peer);
    ASSERT_FALSE(shared.has_value()) << to_hex(peer);
    EXPECT_EQ(shared.error(), CryptoError::key_derivation_failed(kSmallOrderPeer));
  }
}

TEST(Agree, GeneratedPairsAgreeAndKeepTheirSecret) {
  const auto a = X25519KeyPair::generate();
  const auto b = X25519KeyPair::generate();
  EXPECT_NE(a.public_bytes(), b.public_bytes());
  EXPECT_TRUE(a.diffie_hellman(b.public_bytes()).value() ==
              b.diffie_hellman(a.public_bytes()).value());
  // The public half is recomputed, so keeping the secret bytes is enough to restore a pair.
  const auto again = X25519KeyPair::from_secret(a.secret_bytes().span()).value();
  EXPECT_EQ(again.public_bytes(), a.public_bytes());
}

TEST(Agree, SharedKeySeparatesContextFromExtra) {
  const auto shared = base::SecretBytes::copy_of(testing::counting(32));
  // The joined bytes are "ab", zero, "c" here and "a", zero, "bc" below; without the zero both
  // would read "abc".
  const auto key = derive_shared_key(shared, as_bytes("ab"), as_bytes("c")).value();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(key == derive_shared_key(shared, as_bytes("ab"), as_bytes("c")).value());
  // The zero byte between them keeps these apart.
  EXPECT_FALSE(key == derive_shared_key(shared, as_bytes("a"), as_bytes("bc")).value());
  EXPECT_FALSE(key == derive_shared_key(shared, as_bytes("ab"), as_bytes("d")).value());
}

}  // namespace
}  // namespace tamblorix::crypto::agree
