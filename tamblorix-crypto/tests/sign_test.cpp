/*
 * Checks Ed25519 key pairs, signing and verification, first against the published vectors and then
 * against input that must be refused. Signing is deterministic, so signatures are compared byte
 * for byte. The second vector is the valid starting point for the refusals, where a public key of
 * the wrong length has its own error and the other cases end as an invalid signature.
 */
#include "tamblorix/crypto/sign.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace tamblorix::crypto::sign {
namespace {

using error::CryptoError;
using testing::from_hex;
using testing::to_hex;

// Fields are hex text. A signature is 64 bytes: the encoded point R, then the number S.
struct Rfc8032Case {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Sign, MatchesRfc8032) {
  for (const Rfc8032Case& c : kRfc8032) {
    const auto pair = Ed25519KeyPair::from_seed(from_hex(c.seed));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(to_hex(pair->public_bytes()), c.public_key);
    EXPECT_EQ(to_hex(pair->seed()), c.seed);
    const Bytes message = from_hex(c.message);
    EXPECT_EQ(to_hex(pair->sign(message)), c.signature);
    EXPECT_TRUE(ed25519_verify(from_hex(c.public_key), message, from_hex(c.signature)).has_value());
  }
}

TEST(Sign, SameSeedSamePairAndFreshPairsDiffer) {
  const Bytes seed(32, 7);
  EXPECT_EQ(Ed25519KeyPair::from_seed(seed)->public_bytes(),
            Ed25519KeyPair::from_seed(seed)->public_bytes());
  EXPECT_NE(Ed25519KeyPair::generate().public_bytes(), Ed25519KeyPair::generate().public_bytes());
  EXPECT_EQ(Ed25519KeyPair::from_seed(Bytes(31)).error(), CryptoError::invalid_key_length(32, 31));
  // Just the 32-byte seed is accepted. A 64-byte value, as long as seed and public key together,
  // is refused and not cut down.
  EXPECT_EQ(Ed25519KeyPair::from_seed(Bytes(64)).error(), CryptoError::invalid_key_length(32, 64));
}

// Adds the group order L to S (the second half of the signature, little-endian): the equation
// still holds modulo L, so only a strict verifier notices.
Bytes with_s_plus_order(Bytes signature) {
  // L in little-endian order; the last byte 0x10 stands for 2^252.
  const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds byte by byte with carry. For the second vector, 0x08 + 0xed stores 0xf5 with no carry,
    // then 0x5a + 0xd3 = 0x12d stores 0x2d and carries 1. A valid S is below L, so the sum stays
    // under 2^254 and no carry is lost after the last byte.
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return signature;
}

TEST(Sign, VerificationIsStrict) {
  const Rfc8032Case& c = kRfc8032[1];
  const Bytes public_key = from_hex(c.public_key);
  const Bytes message = from_hex(c.message);
  const Bytes signature = from_hex(c.signature);
  const auto invalid = CryptoError::signature_invalid();

  struct Case {
    const char* what;
    Bytes public_key, message, signature;
  };
  Bytes flipped = signature;
  // Byte 10 lies in the R half; S is altered separately by the non-canonical row.
  flipped[10] ^= 1;
  const Case refused[] = {
      {"another message", public_key, from_hex("73"), signature},
      {"a flipped signature bit", public_key, message, flipped},
      {"63-byte signature", public_key, message, Bytes(signature.begin(), signature.end() - 1)},
      {"65-byte signature", public_key, message,
       [&] {
         Bytes s = signature;
         // The first 64 bytes are still a valid signature, so a verifier that ignored extra bytes
         // would accept this.
         s.push_back(0);
         return s;
       }()},
      {"non-canonical S", public_key, message, with_s_plus_order(signature)},
      // The identity as key with R = identity and S = 0 satisfies the equation for any message.
      {"small-order key and R",
       from_hex("0100000000000000000000000000000000000000000000000000000000000000"), message,
       [] {
         Bytes s(64, 0);
         // R becomes y = 1 in little-endian, the identity point, and S stays zero. Both sides of
         // the equation are then the identity whatever the message hashes to.
         s[0] = 1;
         return s;
       }()},
      // The field prime p itself, a non-canonical encoding of y = 0.
      {"non-canonical key",
       from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), message,
       signature},
      {"another key", from_hex(kRfc8032[0].public_key), message, signature},
  };
  for (const Case& r : refused) {
    const auto verified = ed25519_verify(r.public_key, r.message, r.signature);
    ASSERT_FALSE(verified.has_value()) << r.what;
    EXPECT_EQ(verified.error(), invalid) << r.what;
  }
  // The key length has its own error, while the 63- and 65-byte signatures above count as invalid
  // signatures.
  EXPECT_EQ(ed25519_verify(Bytes(31), message, signature).error(),
            CryptoError::invalid_key_length(32, 31));
}

}  // namespace
}  // namespace tamblorix::crypto::sign
