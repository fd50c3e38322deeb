// Golden vectors: each freezes a fixed text by its effect on data already written. If one of
// these fails, a label changed and every drive made before can no longer be read.
#include "tamblorix/crypto/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "hex.hpp"
#include "key_aad.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/hkdf.hpp"
#include "vector_file.hpp"

namespace tamblorix::crypto::labels {
namespace {

using testing::counting;
using testing::to_hex;

// Compares the constants themselves, so a changed label is named here directly instead of showing
// up just as a failed decryption further down.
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

// Three different ids, so a builder that mixed up its drive, node and version arguments would give
// another text.
constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
constexpr std::string_view kNode = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view kVersion = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

// Each text is the prefix, the label and then name=value fields, joined by "|" in a fixed order.
// Authenticated decryption needs the same associated data byte for byte, so a renamed, added or
// reordered field locks out data sealed before.
TEST(Labels, KeyHierarchyAssociatedDataIsFrozen) {
  // The caller passes just the type and the drive; the "version=1" at the end comes from the
  // builder and is frozen with the rest.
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

// A vector file of tests/data/envelope (written by generate.py there).
testing::VectorFile envelope_vector(std::string_view name) {
  // One key list serves both envelope files. The reader fails the test on a header outside this
  // list, while a listed header that the file lacks is noticed when field() asks for it.
  return testing::read_vector_file(
      std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "envelope" / name,
      {"type", "drive", "aad", "passphrase", "kdf", "salt", "nonce", "master", "kek",
       "wrapping-key"});
}

aead::Nonce nonce_of(ByteView bytes) {
  // Takes the nonce from the front of the input. Longer input is fine: the golden-prefix test
  // passes a whole sealed value. Too short input fails the expectation but does not stop the test,
  // so the copy is bounded by the smaller size and the rest stays zero.
  aead::Nonce nonce{};
  EXPECT_GE(bytes.size(), nonce.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), nonce.size()), nonce.begin());
  return nonce;
}

TEST(Labels, PassphraseEnvelopeIsFrozen) {
  // An envelope as a drive stores it: Argon2id at the floor parameters over a fixed salt, the
  // master key 0xa0.. sealed under a fixed nonce. It must open in every later build.
  const testing::VectorFile v = envelope_vector("passphrase-floor");
  ASSERT_EQ(v.field("expect"), "success");
  // Checked before the envelope is opened, so a changed label shows as a readable text difference
  // and not just as a failed decryption.
  EXPECT_EQ(key_aad::envelope(v.field("type"), v.field("drive")).text(), v.field("aad"));
  envelope::KeyEnvelope stored;
  const auto params = kdf::from_json(v.field("kdf"));
  // Must stop the test here, since reading *params from a failed result would be undefined
  // behaviour.
  ASSERT_TRUE(params.has_value()) << params.error();
  stored.kdf_params = *params;
  stored.salt = v.hex_field("salt");
  stored.nonce = v.hex_field("nonce");
  stored.wrapped_key = v.hex_payload();
  // The "aad" header is not handed over; the call gets just the passphrase and the drive id
  // besides the stored envelope.
  const auto master =
      envelope::open_passphrase_envelope(stored, v.field("passphrase"), v.field("drive"));
  ASSERT_TRUE(master.has_value()) << master.error();
  EXPECT_EQ(to_hex(master->span()), v.field("master"));
}

TEST(Labels, RawKeyEnvelopeWrappingKeyIsFrozen) {
  const testing::VectorFile v = envelope_vector("raw-key-recovery-package");
  ASSERT_EQ(v.field("expect"), "success");
  const auto kek = base::SecretBytes::copy_of(v.hex_field("kek"));
  // The envelope type is the HKDF info, so the same kek gives a different wrapping key for another
  // type. Salt and info both shape the result, and a change to either breaks the comparison below.
  const auto key =
      hkdf::hkdf_sha256(kek, as_bytes(kEnvelopeHkdfSalt), as_bytes(v.field("type")), 32);
  ASSERT_TRUE(key.has_value());
  // Cross-checked with: openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:1011..2f
  //   -kdfopt salt:tamblorix/envelope/kek/1 -kdfopt info:recovery_package HKDF
  EXPECT_EQ(to_hex(key->span()), v.field("wrapping-key"));
  // The envelope sealed under that key opens to the master key.
  const auto aad = key_aad::envelope(v.field("type"), v.field("drive"));
  EXPECT_EQ(aad.text(), v.field("aad"));
  // The vector keeps the nonce apart from the payload, so from_parts joins them into one sealed
  // value before opening.
  const auto master = aead::open_secret(
      key->span(), aad, aead::Sealed::from_parts(nonce_of(v.hex_field("nonce")), v.hex_payload()));
  ASSERT_TRUE(master.has_value()) << master.error();
  EXPECT_EQ(to_hex(master->span()), v.field("master"));
}

TEST(Labels, SealedBytesUnderTheAadPrefixAreFrozen) {
  const testing::VectorFile v = testing::read_vector_file(
      std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "aead" / "golden-prefix",
      {"key", "aad", "plaintext"});
  ASSERT_EQ(v.field("expect"), "success");
  // "golden" is none of the labels listed above, so this vector ties the prefix and the field
  // format to sealed bytes without depending on a real label.
  const auto aad = aad::Aad("golden").field("drive", "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(aad.text(), v.field("aad"));
  const Bytes stored = v.hex_payload();
  // Sealing is repeatable once key, nonce, associated data and plaintext are fixed. The stored
  // payload starts with its nonce, so it supplies both the nonce to seal with and the complete
  // bytes to expect.
  const auto sealed = aead::seal_with_nonce(v.hex_field("key"), aad, as_bytes(v.field("plaintext")),
                                            nonce_of(stored));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(to_hex(sealed->bytes()), to_hex(stored));
}

TEST(Labels, AgreementKeyUnderTheSaltIsFrozen) {
  const auto shared = base::SecretBytes::copy_of(counting(32));
  // No salt is passed in, so it can be pinned just through the result: with the secret, the
  // context and the 64 further bytes fixed, the derived key must stay the same.
  const auto key = agree::derive_shared_key(shared, as_bytes("golden-context"), counting(64));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(key->span()),
            "b1bd7403ed26adcade43a5868a32097f91cdf246199f0088287861a6d970d4e1");
}

}  // namespace
}  // namespace tamblorix::crypto::labels
