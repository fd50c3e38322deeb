/*
 * Checks XChaCha20-Poly1305 sealing, whose byte form is a 24-byte nonce, the ciphertext and a
 * 16-byte tag. Vector files drive the raw cipher calls with given nonces. The other tests mostly
 * seal under one shared key and context, then open through the allocating, caller-buffer, in-place
 * and secret-holding forms. Failures are compared by error kind or by full error, because a bad
 * size, a bad key length and failed authentication are distinct results.
 */
#include "tamblorix/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "aead_detail.hpp"
#include "hex.hpp"
#include "vector_file.hpp"

namespace tamblorix::crypto::aead {
namespace {

using error::ErrorKind;
using testing::counting;
using testing::to_hex;

const Bytes kKey = counting(32);
// For tests that have to supply a nonce themselves; plain seal() draws a fresh one for each call.
const Nonce kNonce = [] {
  Nonce n;
  std::ranges::copy(counting(24, 0x40), n.begin());
  return n;
}();

// The text is rebuilt at each call, so sealing and opening match because label, fields and order
// are the same each time.
aad::Aad test_aad() { return aad::Aad("test-value").field("drive", "d").field("row", "7"); }

// The files of tests/data/aead (written by generate.py there), through the cipher with raw
// associated data: the published XChaCha20-Poly1305 vector of the draft that defines the
// construction, and values sealed under our associated-data texts. A value that opens must
// also seal back to the same bytes under its nonce.
TEST(Aead, MatchesTheVectorFiles) {
  const auto vectors =
      testing::read_vector_dir(std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "aead",
                               {"key", "aad", "aad-hex", "plaintext"});
  // A missing or nearly empty data directory would otherwise let the loop pass without testing
  // anything.
  ASSERT_GE(vectors.size(), 4u);
  for (const testing::VectorFile& v : vectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = v.hex_field("key");
    // The two flags differ exactly when one field is present, so a vector with both or with
    // neither is reported.
    EXPECT_NE(v.has("aad"), v.has("aad-hex")) << "one of aad and aad-hex";
    Bytes ad = v.has("aad-hex") ? v.hex_field("aad-hex") : Bytes();
    if (v.has("aad")) ad.assign(v.field("aad").begin(), v.field("aad").end());
    const std::string& expect = v.field("expect");
    const auto sealed = Sealed::from_bytes(v.hex_payload());
    // This outcome is decided while parsing, before there is a nonce to split off, so it is
    // handled first and the cipher is not called.
    if (expect == "too short") {
      ASSERT_FALSE(sealed.has_value());
      EXPECT_EQ(sealed.error(), error::CryptoError::malformed_encoding("sealed blob too short"));
      continue;
    }
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    Nonce nonce;
    std::ranges::copy(sealed->nonce(), nonce.begin());
    const auto opened = detail::open_raw(key, ad, nonce, sealed->ciphertext());
    if (expect == "decryption failure") {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), error::CryptoError::decryption_failed());
      continue;
    }
    // The other two outcomes have already left the loop body, so a misspelt one stops here instead
    // of being taken for a success.
    ASSERT_EQ(expect, "success") << "an outcome outside the closed set";
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), v.field("plaintext"));
    const auto resealed = detail::seal_raw(key, ad, as_bytes(v.field("plaintext")), nonce);
    ASSERT_TRUE(resealed.has_value()) << resealed.error();
    EXPECT_EQ(to_hex(*resealed), to_hex(sealed->bytes()));
  }
}

TEST(Aead, SealOpensBackThroughEveryForm) {
  const Bytes plaintext = counting(1000);
  const auto sealed = seal(kKey, test_aad(), plaintext);
  ASSERT_TRUE(sealed.has_value());
  // With 1000 bytes of plaintext the byte form has 1040 bytes: 24 of nonce, 1000 of ciphertext and
  // 16 of tag. ciphertext() includes the tag, so it has 1016.
  EXPECT_EQ(sealed->bytes().size(), plaintext.size() + kMinSealedBytes);
  EXPECT_EQ(sealed->ciphertext().size(), plaintext.size() + kTagBytes);

  EXPECT_EQ(open(kKey, test_aad(), *sealed).value(), plaintext);
  EXPECT_EQ(open_bytes(kKey, test_aad(), sealed->bytes()).value(), plaintext);
  const auto reparsed = Sealed::from_bytes(sealed->to_bytes());
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(*reparsed, *sealed);
  // A nonce and a ciphertext stored separately can be joined again without loss, which the
  // comparison with the original shows.
  Nonce nonce;
  std::ranges::copy(sealed->nonce(), nonce.begin());
  EXPECT_EQ(Sealed::from_parts(nonce, sealed->ciphertext()), *sealed);
  const auto secret = open_secret_bytes(kKey, test_aad(), sealed->bytes());
  ASSERT_TRUE(secret.has_value());
  // Comparing inside EXPECT_TRUE means that a failure prints true or false, not the secret bytes.
  EXPECT_TRUE(*secret == base::SecretBytes::copy_of(plaintext));
  EXPECT_TRUE(open_secret(kKey, test_aad(), *sealed).has_value());
}

TEST(Aead, ReusedBuffersSealAndOpenLikeTheAllocatingForms) {
  const Bytes plaintext = counting(1000);
  Bytes form(plaintext.size() + kMinSealedBytes);
  ASSERT_TRUE(seal_into(kKey, test_aad(), plaintext, form));
  EXPECT_EQ(open_bytes(kKey, test_aad(), form).value(), plaintext);

  Bytes out(plaintext.size(), 0xee);
  ASSERT_TRUE(open_bytes_into(kKey, test_aad(), form, out));
  EXPECT_EQ(out, plaintext);

  // A failed open leaves zeros behind, not what the buffer held nor any partial plaintext.
  form.back() ^= 1;
  // The buffer still holds the plaintext of the successful open above, so the zeros checked next
  // can only come from this failed call.
  EXPECT_EQ(open_bytes_into(kKey, test_aad(), form, out).error().kind(),
            ErrorKind::kDecryptionFailed);
  EXPECT_EQ(out, Bytes(plaintext.size(), 0));

  // Buffers of any other length are refused before the cipher runs.
  Bytes short_form(plaintext.size() + kMinSealedBytes - 1);
  EXPECT_EQ(seal_into(kKey, test_aad(), plaintext, short_form).error().kind(),
            ErrorKind::kEncryptionFailed);
  Bytes long_out(plaintext.size() + 1);
  // Undoes the earlier flip. The form is genuine again, so only the length of long_out can cause
  // the refusal.
  form.back() ^= 1;
  EXPECT_EQ(open_bytes_into(kKey, test_aad(), form, long_out).error().kind(),
            ErrorKind::kDecryptionFailed);
  EXPECT_EQ(seal_into(Bytes(31, 1), test_aad(), plaintext, form).error().kind(),
            ErrorKind::kInvalidKeyLength);
}

TEST(Aead, InPlaceFormsSealAndOpenLikeTheAllocatingForms) {
  // The lengths cover the empty message, both sides of the 64-byte ChaCha20 block and a message of
  // many blocks.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{63},
                                   std::size_t{64}, std::size_t{65}, std::size_t{5000}}) {
    SCOPED_TRACE(length);
    const Bytes plaintext = counting(length);
    // The caller lays out the buffer for seal_in_place: 24 bytes of room for the nonce, the
    // plaintext, then 16 bytes of room for the tag. A 1-byte plaintext therefore needs 41 bytes.
    Bytes buffer(kNonceBytes);
    buffer.insert(buffer.end(), plaintext.begin(), plaintext.end());
    buffer.resize(buffer.size() + kTagBytes);
    ASSERT_TRUE(seal_in_place(kKey, test_aad(), buffer));
    EXPECT_EQ(open_bytes(kKey, test_aad(), buffer).value(), plaintext);

    Bytes form = seal(kKey, test_aad(), plaintext).value().into_bytes();
    const auto opened = open_in_place(kKey, test_aad(), form);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), plaintext);
    // The result is a view into form that starts right after the nonce, so it must not be used
    // once form is reassigned, resized or destroyed.
    EXPECT_EQ(opened->data(), form.data() + kNonceBytes);

    // A failed open leaves the whole buffer zeroed.
    form = seal(kKey, test_aad(), plaintext).value().into_bytes();
    // Changes the first byte after the nonce. That is ciphertext for most lengths here, but the
    // first tag byte when the plaintext is empty.
    form[kNonceBytes] ^= 1;
    EXPECT_EQ(open_in_place(kKey, test_aad(), form).error().kind(),
              ErrorKind::kDecryptionFailed);
    EXPECT_EQ(form, Bytes(form.size(), 0));
  }
  // A buffer of 39 bytes cannot hold a nonce and a tag. Sealing reports this as an encryption
  // failure, opening as a malformed encoding.
  Bytes small(kMinSealedBytes - 1);
  EXPECT_EQ(seal_in_place(kKey, test_aad(), small).error().kind(), ErrorKind::kEncryptionFailed);
  EXPECT_EQ(open_in_place(kKey, test_aad(), small).error().kind(),
            ErrorKind::kMalformedEncoding);
}

// Two messages sealed under the same key and nonce would reveal the XOR of their plaintexts, so
// equal inputs must still get different nonces.
TEST(Aead, FreshNoncesMakeEverySealDifferent) {
  const auto a = seal(kKey, test_aad(), as_bytes("same"));
  const auto b = seal(kKey, test_aad(), as_bytes("same"));
  EXPECT_NE(to_hex(a->nonce()), to_hex(b->nonce()));
  EXPECT_NE(a->bytes().size(), 0u);
  EXPECT_NE(*a, *b);
}

TEST(Aead, KeysOtherThan32BytesAreRefusedBothWays) {
  const auto sealed = seal(kKey, test_aad(), as_bytes("x")).value();
  // Empty, one byte short and one byte long. The error carries both the expected and the actual
  // length.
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
  // The 12 plaintext bytes give a form of 52 bytes, so 416 single-bit changes cover the nonce, the
  // ciphertext and the tag.
  for (std::size_t bit = 0; bit < form.size() * 8; ++bit) {
    Bytes altered = form;
    // Bit 13, for example, is in byte 1 and is flipped with the mask 0x20.
    altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto opened = open_bytes(kKey, test_aad(), altered);
    ASSERT_FALSE(opened.has_value()) << "bit " << bit;
    EXPECT_EQ(opened.error().kind(), ErrorKind::kDecryptionFailed) << "bit " << bit;
  }
}

TEST(Aead, AnotherContextOrKeyFailsToOpen) {
  const Bytes form = seal(kKey, test_aad(), as_bytes("v")).value().to_bytes();
  // Each entry departs from test_aad() in one respect: field order, a value, the label or a
  // missing field.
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
  // An empty plaintext is still authenticated, because the tag also covers the associated data.
  EXPECT_TRUE(open_bytes(kKey, test_aad(), empty->bytes()).value().empty());
  const Bytes zeros(40, 0);
  EXPECT_EQ(open_bytes(kKey, test_aad(), zeros).error().kind(), ErrorKind::kDecryptionFailed);

  // 39 bytes never reach the cipher, whatever the key.
  const Bytes short_form(39, 0);
  const auto too_short = error::CryptoError::malformed_encoding("sealed blob too short");
  EXPECT_EQ(open_bytes(kKey, test_aad(), short_form).error(), too_short);
  // A 3-byte key would be refused too, so getting the size error shows that the form's length is
  // checked before the key.
  EXPECT_EQ(open_bytes(Bytes(3), test_aad(), short_form).error(), too_short);
  EXPECT_EQ(open_secret_bytes(kKey, test_aad(), short_form).error(), too_short);
  EXPECT_EQ(Sealed::from_bytes(ByteView(short_form)).error(), too_short);
  EXPECT_EQ(Sealed::from_bytes(Bytes(short_form)).error(), too_short);
  EXPECT_EQ(too_short.message(), "malformed encoding: sealed blob too short");

  // A sealed value one byte short (the tag's last byte lost) fails to open.
  const Bytes form = seal(kKey, test_aad(), as_bytes("abc")).value().to_bytes();
  // The 43-byte form becomes 42 bytes, still above the minimum of 40. The length check lets it
  // through and authentication has to catch it.
  EXPECT_EQ(open_bytes(kKey, test_aad(), ByteView(form).first(form.size() - 1)).error().kind(),
            ErrorKind::kDecryptionFailed);
  // Separately stored parts with less than a tag fail the same way.
  EXPECT_EQ(open(kKey, test_aad(), Sealed::from_parts(kNonce, Bytes(15))).error().kind(),
            ErrorKind::kDecryptionFailed);
}

// Buffers near SIZE_MAX cannot be allocated, so the length predicates are called directly instead
// of through seal and open.
TEST(Aead, LengthsBeyondTheCipherLimitAreRefusedNotAborted) {
  EXPECT_TRUE(detail::plaintext_length_ok(0));
  // The byte form adds 40 bytes: SIZE_MAX - 40 then gives exactly SIZE_MAX, while one byte more
  // would give zero.
  EXPECT_TRUE(detail::plaintext_length_ok(SIZE_MAX - 40));
  // Past this the byte form's size would wrap around.
  EXPECT_FALSE(detail::plaintext_length_ok(SIZE_MAX - 39));
  EXPECT_FALSE(detail::plaintext_length_ok(SIZE_MAX));
  // A ciphertext includes its tag, so 16 bytes stand for an empty message and 15 cannot be valid.
  EXPECT_FALSE(detail::ciphertext_length_ok(15));
  EXPECT_TRUE(detail::ciphertext_length_ok(16));
}

}  // namespace
}  // namespace tamblorix::crypto::aead
