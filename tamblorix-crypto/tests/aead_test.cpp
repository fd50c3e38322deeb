#include "tamblorix/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "aead_detail.hpp"
#include "hex.hpp"

namespace tamblorix::crypto::aead {
namespace {

using error::ErrorKind;
using testing::counting;
using testing::from_hex;
using testing::to_hex;

const Bytes kKey = counting(32);
const Nonce kNonce = [] {
  Nonce n;
  std::ranges::copy(counting(24, 0x40), n.begin());
  return n;
}();

aad::Aad test_aad() { return aad::Aad("test-value").field("drive", "d").field("row", "7"); }

// The XChaCha20-Poly1305 vector of the IETF draft that defines the construction
// (draft-irtf-cfrg-xchacha, AEAD test vector), through our layer with raw associated data.
TEST(Aead, MatchesTheXChaChaDraftVector) {
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Nonce nonce;
  std::ranges::copy(from_hex("404142434445464748494a4b4c4d4e4f5051525354555657"), nonce.begin());
  const Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string_view plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::string expected_ciphertext =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
      "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
      "383565d3fff921f9664c97637da9768812f615c68b13b52e";
  const std::string expected_tag = "c0875924c1c7987947deafd8780acf49";

  const auto sealed = detail::seal_raw(key, ad, as_bytes(plaintext), nonce);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(to_hex(*sealed), to_hex(nonce) + expected_ciphertext + expected_tag);

  const auto opened =
      detail::open_raw(key, ad, nonce, from_hex(expected_ciphertext + expected_tag));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
}

TEST(Aead, SealOpensBackThroughEveryForm) {
  const Bytes plaintext = counting(1000);
  const auto sealed = seal(kKey, test_aad(), plaintext);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->bytes().size(), plaintext.size() + kMinSealedBytes);
  EXPECT_EQ(sealed->ciphertext().size(), plaintext.size() + kTagBytes);

  EXPECT_EQ(open(kKey, test_aad(), *sealed).value(), plaintext);
  EXPECT_EQ(open_bytes(kKey, test_aad(), sealed->bytes()).value(), plaintext);
  const auto reparsed = Sealed::from_bytes(sealed->to_bytes());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(*reparsed, *sealed);
  Nonce nonce;
  std::ranges::copy(sealed->nonce(), nonce.begin());
  EXPECT_EQ(Sealed::from_parts(nonce, sealed->ciphertext()), *sealed);
  const auto secret = open_secret_bytes(kKey, test_aad(), sealed->bytes());
  ASSERT_TRUE(secret.has_value());
  EXPECT_TRUE(*secret == base::SecretBytes::copy_of(plaintext));
  EXPECT_TRUE(open_secret(kKey, test_aad(), *sealed).has_value());
}

TEST(Aead, FreshNoncesMakeEverySealDifferent) {
  const auto a = seal(kKey, test_aad(), as_bytes("same"));
  const auto b = seal(kKey, test_aad(), as_bytes("same"));
  EXPECT_NE(to_hex(a->nonce()), to_hex(b->nonce()));
  EXPECT_NE(a->bytes().size(), 0u);
  EXPECT_NE(*a, *b);
}

TEST(Aead, KeysOtherThan32BytesAreRefusedBothWays) {
  const auto sealed = seal(kKey, test_aad(), as_bytes("x")).value();
  for (std::size_t length : {0u, 31u, 33u}) {
    const Bytes key(length, 1);
    const auto s = seal_with_nonce(key, test_aad(), as_bytes("x"), kNonce);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), error::CryptoError::invalid_key_length(32, length));
    const auto o = open(key, test_aad(), sealed);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), error::CryptoError::invalid_key_length(32, length));
    EXPECT_EQ(open_bytes(key, test_aad(), sealed.bytes()).error().kind(),
              ErrorKind::kInvalidKeyLength);
  }
}

TEST(Aead, AnyFlippedBitOfTheByteFormFailsToOpen) {
  const Bytes form = seal(kKey, test_aad(), as_bytes("short secret")).value().to_bytes();
  for (std::size_t bit = 0; bit < form.size() * 8; ++bit) {
    Bytes altered = form;
    altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto opened = open_bytes(kKey, test_aad(), altered);
    ASSERT_FALSE(opened.has_value()) << "bit " << bit;
    EXPECT_EQ(opened.error().kind(), ErrorKind::kDecryptionFailed) << "bit " << bit;
  }
}

TEST(Aead, AnotherContextOrKeyFailsToOpen) {
  const Bytes form = seal(kKey, test_aad(), as_bytes("v")).value().to_bytes();
  const aad::Aad others[] = {
      aad::Aad("test-value").field("row", "7").field("drive", "d"),  // fields swapped
      aad::Aad("test-value").field("drive", "d").field("row", "8"),
      aad::Aad("test-valuf").field("drive", "d").field("row", "7"),
      aad::Aad("test-value").field("drive", "d"),
  };
  for (const aad::Aad& other : others) {
    EXPECT_EQ(open_bytes(kKey, other, form).error(), error::CryptoError::decryption_failed())
        << other.text();
  }
  Bytes wrong_key = kKey;
  wrong_key[31] ^= 1;
  EXPECT_EQ(open_bytes(wrong_key, test_aad(), form).error().kind(), ErrorKind::kDecryptionFailed);
}

TEST(Aead, ShortestFormsAndTruncation) {
  // 40 bytes: an empty plaintext; it reaches the cipher, opens when genuine, fails when not.
  const auto empty = seal(kKey, test_aad(), {});
  ASSERT_EQ(empty->bytes().size(), 40u);
  EXPECT_TRUE(open_bytes(kKey, test_aad(), empty->bytes()).value().empty());
  const Bytes zeros(40, 0);
  EXPECT_EQ(open_bytes(kKey, test_aad(), zeros).error().kind(), ErrorKind::kDecryptionFailed);

  // 39 bytes never reach the cipher, whatever the key.
  const Bytes short_form(39, 0);
  const auto too_short = error::CryptoError::malformed_encoding("sealed blob too short");
  EXPECT_EQ(open_bytes(kKey, test_aad(), short_form).error(), too_short);
  EXPECT_EQ(open_bytes(Bytes(3), test_aad(), short_form).error(), too_short);
  EXPECT_EQ(open_secret_bytes(kKey, test_aad(), short_form).error(), too_short);
  EXPECT_EQ(Sealed::from_bytes(ByteView(short_form)).error(), too_short);
  EXPECT_EQ(Sealed::from_bytes(Bytes(short_form)).error(), too_short);
  EXPECT_EQ(too_short.message(), "malformed encoding: sealed blob too short");

  // A sealed value one byte short (the tag's last byte lost) fails to open.
  const Bytes form = seal(kKey, test_aad(), as_bytes("abc")).value().to_bytes();
  EXPECT_EQ(open_bytes(kKey, test_aad(), ByteView(form).first(form.size() - 1)).error().kind(),
            ErrorKind::kDecryptionFailed);
  // Separately stored parts with less than a tag fail the same way.
  EXPECT_EQ(open(kKey, test_aad(), Sealed::from_parts(kNonce, Bytes(15))).error().kind(),
            ErrorKind::kDecryptionFailed);
}

TEST(Aead, LengthsBeyondTheCipherLimitAreRefusedNotAborted) {
  EXPECT_TRUE(detail::plaintext_length_ok(0));
  EXPECT_TRUE(detail::plaintext_length_ok(SIZE_MAX - 40));
  // Past this the byte form's size would wrap around.
  EXPECT_FALSE(detail::plaintext_length_ok(SIZE_MAX - 39));
  EXPECT_FALSE(detail::plaintext_length_ok(SIZE_MAX));
  EXPECT_FALSE(detail::ciphertext_length_ok(15));
  EXPECT_TRUE(detail::ciphertext_length_ok(16));
}

}  // namespace
}  // namespace tamblorix::crypto::aead
