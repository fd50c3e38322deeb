/*
 * Wraps a secret for the holder of an X25519 key pair and opens it again. Wrapping needs just the
 * public key and yields an ephemeral public key, a nonce and a ciphertext; opening needs the pair
 * plus the same context and associated data. Keys are generated on each run, so the tests compare
 * outcomes, lengths and errors and not fixed bytes.
 */
#include "tamblorix/crypto/recipient.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace tamblorix::crypto::recipient {
namespace {

using agree::X25519KeyPair;
using error::CryptoError;
using base::SecretBytes;

const ByteView kContext = as_bytes("device-pairing");
aad::Aad test_aad() { return aad::Aad("drive-key-transport").field("device", "dev-1"); }
SecretBytes test_secret() { return SecretBytes::copy_of(testing::counting(32, 0xa0)); }

TEST(Recipient, OnlyTheRecipientOpensWithTheSameContextAndAad) {
  const auto recipient = X25519KeyPair::generate();
  const auto sealed =
      wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->ephemeral_public.size(), 32u);
  EXPECT_EQ(sealed->nonce.size(), 24u);
  // The ciphertext is as long as the secret plus a 16-byte authentication tag.
  EXPECT_EQ(sealed->ciphertext.size(), 32u + 16u);
  EXPECT_TRUE(open_as_recipient(recipient, kContext, test_aad(), *sealed).value() == test_secret());

  // A wrong key pair, a wrong context and wrong associated data give the same error, so the result
  // does not tell which input was wrong.
  const auto decryption_failed = CryptoError::decryption_failed();
  EXPECT_EQ(open_as_recipient(X25519KeyPair::generate(), kContext, test_aad(), *sealed).error(),
            decryption_failed);
  EXPECT_EQ(open_as_recipient(recipient, as_bytes("share"), test_aad(), *sealed).error(),
            decryption_failed);
  EXPECT_EQ(
      open_as_recipient(recipient, kContext, aad::Aad("drive-key-transport"), *sealed).error(),
      decryption_failed);
}

TEST(Recipient, EverySealIsFresh) {
  const auto recipient = X25519KeyPair::generate();
  const auto a = wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret());
  const auto b = wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret());
  // Inputs are identical, so the differences come from the ephemeral key and nonce drawn for each
  // wrap. Both results must still open.
  EXPECT_NE(a->ephemeral_public, b->ephemeral_public);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_TRUE(open_as_recipient(recipient, kContext, test_aad(), *a).has_value());
  EXPECT_TRUE(open_as_recipient(recipient, kContext, test_aad(), *b).has_value());
}

TEST(Recipient, AlteredOrReaddressedValuesDoNotOpen) {
  const auto recipient = X25519KeyPair::generate();
  const RecipientSealed sealed =
      wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret()).value();
  // Sealed with the same recipient, context, associated data and secret, so its ephemeral key is a
  // valid point and swapping it in changes nothing but the agreement.
  const RecipientSealed other =
      wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret()).value();

  std::vector<std::pair<const char*, RecipientSealed>> altered;
  // Covers both ends of the key. X25519 ignores the top bit of byte 31, so the flipped bit is
  // 0x02, which does change the coordinate.
  for (std::size_t i : {0u, 31u}) {
    RecipientSealed s = sealed;
    s.ephemeral_public[i] ^= 0x02;
    altered.emplace_back("ephemeral key bit", s);
  }
  {
    RecipientSealed s = sealed;
    s.ephemeral_public = other.ephemeral_public;  // a valid key of another seal
    altered.emplace_back("swapped ephemeral key", s);
  }
  for (Bytes RecipientSealed::*field : {&RecipientSealed::nonce, &RecipientSealed::ciphertext}) {
    RecipientSealed s = sealed;
    (s.*field)[0] ^= 0x80;
    altered.emplace_back("nonce or ciphertext bit", s);
  }
  for (const auto& [what, s] : altered) {
    const auto opened = open_as_recipient(recipient, kContext, test_aad(), s);
    ASSERT_FALSE(opened.has_value()) << what;
    // A flipped ephemeral bit may land on a low-order point; that fails as an agreement.
    EXPECT_TRUE(opened.error() == CryptoError::decryption_failed() ||
                opened.error() == CryptoError::key_derivation_failed(agree::kSmallOrderPeer))
        << what << ": " << opened.error();
  }
}

TEST(Recipient, WrongLengthsAndLowOrderKeysProduceNothing) {
  const auto recipient = X25519KeyPair::generate();
  // The error carries the required length first and the length found second.
  EXPECT_EQ(wrap_for_recipient(Bytes(31, 5), kContext, test_aad(), test_secret()).error(),
            CryptoError::invalid_key_length(32, 31));
  EXPECT_EQ(wrap_for_recipient(Bytes(32, 0), kContext, test_aad(), test_secret()).error(),
            CryptoError::key_derivation_failed(agree::kSmallOrderPeer));

  const RecipientSealed sealed =
      wrap_for_recipient(recipient.public_bytes(), kContext, test_aad(), test_secret()).value();
  RecipientSealed short_key = sealed;
  short_key.ephemeral_public.pop_back();
  EXPECT_EQ(open_as_recipient(recipient, kContext, test_aad(), short_key).error(),
            CryptoError::invalid_key_length(32, 31));
  RecipientSealed short_nonce = sealed;
  short_nonce.nonce.pop_back();
  EXPECT_EQ(open_as_recipient(recipient, kContext, test_aad(), short_nonce).error(),
            CryptoError::invalid_nonce_length(24, 23));
  RecipientSealed no_tag = sealed;
  // One byte less than the 16-byte tag. Unlike a short key or nonce, this is reported as a failed
  // decryption and not as a length error.
  no_tag.ciphertext.resize(15);
  EXPECT_EQ(open_as_recipient(recipient, kContext, test_aad(), no_tag).error(),
            CryptoError::decryption_failed());
}

}  // namespace
}  // namespace tamblorix::crypto::recipient
