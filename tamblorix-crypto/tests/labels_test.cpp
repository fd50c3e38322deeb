// Golden vectors: each freezes a fixed text by its effect on data already written. If one of
// these fails, a label changed and every drive made before can no longer be read.
#include "tamblorix/crypto/labels.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "key_aad.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/hkdf.hpp"

namespace tamblorix::crypto::labels {
namespace {

using testing::counting;
using testing::to_hex;

TEST(Labels, TextsAreFrozen) {
  EXPECT_EQ(kAadPrefix, "tamblorix/aad/v1.0");
  EXPECT_EQ(kAgreementHkdfSalt, "tamblorix/agreement/v1");
  EXPECT_EQ(kEnvelopeHkdfSalt, "tamblorix/envelope/kek/1");
  EXPECT_EQ(kKeyEnvelopeLabel, "key-envelope");
  EXPECT_EQ(kDomainKeyLabel, "wrapped-domain-key");
  EXPECT_EQ(kNodeKeyLabel, "wrapped-node-key");
  EXPECT_EQ(kContentKeyLabel, "wrapped-content-key");
  EXPECT_EQ(kFileChunkLabel, "file-chunk");
}

constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
constexpr std::string_view kNode = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kVersion = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

TEST(Labels, KeyHierarchyAssociatedDataIsFrozen) {
  EXPECT_EQ(key_aad::envelope("passphrase", kDrive).text(),
            "tamblorix/aad/v1.0|key-envelope|envelope_type=passphrase"
            "|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34|version=1");
  EXPECT_EQ(key_aad::domain_key(kDrive, "node-metadata").text(),
            "tamblorix/aad/v1.0|wrapped-domain-key|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
            "|domain=node-metadata");
  EXPECT_EQ(key_aad::node_key(kDrive, kNode).text(),
            "tamblorix/aad/v1.0|wrapped-node-key|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
            "|node=2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d");
  EXPECT_EQ(
      key_aad::content_key(kDrive, kNode, kVersion).text(),
      "tamblorix/aad/v1.0|wrapped-content-key|drive=6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34"
      "|node=2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d|version=7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d");
}

TEST(Labels, PassphraseEnvelopeIsFrozen) {
  // An envelope as a drive stores it: Argon2id at the floor parameters over a fixed salt, the
  // master key 0xa0.. sealed under a fixed nonce. It must open in every later build.
  envelope::KeyEnvelope stored;
  stored.kdf_params = kdf::KdfParams{.m_cost_kib = 8192, .t_cost = 1, .p_cost = 1};
  stored.salt = counting(32, 0x20);
  stored.nonce = counting(24, 0x40);
  stored.wrapped_key = testing::from_hex(
      "35f4bd18173b7b40f366ffe19c0b9c5d21cddf48e887117a5ac9eb4824cafaf9"
      "969ec76fb01c12db044550e434c3accf");
  const auto master =
      envelope::open_passphrase_envelope(stored, "correct horse battery staple", kDrive);
  ASSERT_TRUE(master.has_value()) << master.error();
  EXPECT_EQ(to_hex(master->span()), to_hex(counting(32, 0xA0)));
}

TEST(Labels, RawKeyEnvelopeWrappingKeyIsFrozen) {
  const auto kek = base::SecretBytes::copy_of(counting(32, 0x10));
  const auto key =
      hkdf::hkdf_sha256(kek, as_bytes(kEnvelopeHkdfSalt), as_bytes("recovery_package"), 32);
  ASSERT_TRUE(key.has_value());
  // Cross-checked with: openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:1011..2f
  //   -kdfopt salt:tamblorix/envelope/kek/1 -kdfopt info:recovery_package HKDF
  EXPECT_EQ(to_hex(key->span()),
            "261de1038167b33fa83d069cfa5bf0157a8eafe7139ed6c449ff8396d30fcbdb");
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
  const auto shared = base::SecretBytes::copy_of(counting(32));
  const auto key = agree::derive_shared_key(shared, as_bytes("golden-context"), counting(64));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(key->span()),
            "b1bd7403ed26adcade43a5868a32097f91cdf246199f0088287861a6d970d4e1");
}

}  // namespace
}  // namespace tamblorix::crypto::labels
