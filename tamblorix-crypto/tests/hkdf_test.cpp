/*
 * Checks hkdf_sha256 against published vectors, then its dependence on salt and info, and last its
 * limits on output length. Each test copies its input key into SecretBytes and compares the
 * derived bytes or the error.
 */
#include "tamblorix/crypto/hkdf.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace tamblorix::crypto::hkdf {
namespace {

using base::SecretBytes;
using testing::counting;
using testing::from_hex;
using testing::to_hex;

// RFC 5869, appendix A, test cases 1 to 3 (the SHA-256 ones).
TEST(Hkdf, HkdfMatchesRfc5869) {
  struct Case {
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  // The cases differ in shape: the second asks for 82 bytes, which takes three 32-byte SHA-256
  // blocks with the last cut to 18, and the third has neither salt nor info.
  const Case cases[] = {
      {Bytes(22, 0x0b), counting(13), counting(10, 0xf0), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {counting(80), counting(80, 0x60), counting(80, 0xb0), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    const auto okm = hkdf_sha256(SecretBytes::copy_of(c.ikm), c.salt, c.info, c.length);
    ASSERT_TRUE(okm.has_value()) << okm.error();
    EXPECT_EQ(to_hex(okm->span()), c.okm);
  }
}

TEST(Hkdf, HkdfIsDeterministicAndSeparatesByInfo) {
  const SecretBytes ikm = SecretBytes::copy_of(counting(32));
  const auto a = hkdf_sha256(ikm, as_bytes("salt"), as_bytes("info-a"), 32).value();
  EXPECT_TRUE(a == hkdf_sha256(ikm, as_bytes("salt"), as_bytes("info-a"), 32).value());
  EXPECT_FALSE(a == hkdf_sha256(ikm, as_bytes("salt"), as_bytes("info-b"), 32).value());
  // One changed letter in the salt must change the key, just as a changed info does.
  EXPECT_FALSE(a == hkdf_sha256(ikm, as_bytes("salz"), as_bytes("info-a"), 32).value());
}

TEST(Hkdf, HkdfOutputLengthBounds) {
  const SecretBytes ikm = SecretBytes::copy_of(counting(32));
  // HKDF can expand to at most 255 blocks, and 255 * 32 is 8160. The limit itself is accepted, a
  // length of zero gives an empty key, and one byte more is an error instead of a shortened key.
  EXPECT_EQ(hkdf_sha256(ikm, {}, {}, kHkdfMaxOutput).value().size(), 8160u);
  EXPECT_TRUE(hkdf_sha256(ikm, {}, {}, 0).value().empty());
  const auto too_long = hkdf_sha256(ikm, {}, {}, kHkdfMaxOutput + 1);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "key derivation failed: hkdf expand length invalid");
}

}  // namespace
}  // namespace tamblorix::crypto::hkdf
