// Golden vectors: each freezes a fixed text by its effect on data already written. If one of
// these fails, a label changed and every drive made before can no longer be read.
#include "tamblorix/crypto/labels.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/agree.hpp"

namespace tamblorix::crypto::labels {
namespace {

using testing::counting;
using testing::to_hex;

TEST(Labels, TextsAreFrozen) {
  EXPECT_EQ(kAadPrefix, "tamblorix/aad/v1.0");
  EXPECT_EQ(kAgreementHkdfSalt, "tamblorix/agreement/v1");
}

TEST(Labels, SealedBytesUnderTheAadPrefixAreFrozen) {
  aead::Nonce nonce;
  std::ranges::copy(counting(24, 0x40), nonce.begin());
  const auto aad = aad::Aad("golden").field("drive", "00000000-0000-4000-8000-000000000000");
  const auto sealed = aead::seal_with_nonce(counting(32), aad, as_bytes("golden plaintext"), nonce);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(to_hex(sealed->bytes()),
            "404142434445464748494a4b4c4d4e4f5051525354555657"
            "b3566914b58e5966e395eed0dbf91de65e3fe049cbc359b01f4b83662c8d1827");
}

TEST(Labels, AgreementKeyUnderTheSaltIsFrozen) {
  const auto shared = secret::SecretBytes::copy_of(counting(32));
  const auto key = agree::derive_shared_key(shared, as_bytes("golden-context"), counting(64));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(key->span()),
            "b1bd7403ed26adcade43a5868a32097f91cdf246199f0088287861a6d970d4e1");
}

}  // namespace
}  // namespace tamblorix::crypto::labels
