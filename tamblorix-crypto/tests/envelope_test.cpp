/*
 * Tests envelopes that hold a master key encrypted under another key. With a passphrase, the
 * wrapping key is derived from the salt and cost parameters kept in the envelope; with a raw
 * 32-byte key, it comes from HKDF and depends on the envelope type. Both kinds put the drive in
 * the associated data, so they open only for that drive. Opening checks version and metadata, then
 * derives, then decrypts. wrap_subkey() is simpler: it seals under the given key directly, with
 * associated data chosen by the caller.
 */
#include "tamblorix/crypto/envelope.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "key_aad.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/hkdf.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::envelope {
namespace {

using base::SecretBytes;
using contracts::enums::as_str;
using error::CryptoError;
using testing::counting;
using testing::from_hex;

// Creating or opening a passphrase envelope runs the derivation again, so low accepted costs keep
// these tests quick.
constexpr kdf::KdfParams kFloor{.m_cost_kib = kdf::kMinMemoryKib, .t_cost = 1, .p_cost = 1};
constexpr std::string_view kDrive = "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34";
constexpr std::string_view kOtherDrive = "0b9e7c5a-3f1d-4e2b-8a6c-9d0e1f2a3b4c";
constexpr std::string_view kPassphrase = "correct horse battery staple";

// GoogleTest builds a new fixture for each test, so each one starts with its own envelope and pays
// for one derivation before its body runs.
class EnvelopeTest : public ::testing::Test {
 protected:
  SecretBytes master_ = SecretBytes::copy_of(counting(32, 0xA0));
  // Members are initialised in declaration order, and this one reads master_, so master_ has to
  // stay above it.
  KeyEnvelope made_ = create_passphrase_envelope(kPassphrase, kFloor, master_, kDrive).value();
};

TEST_F(EnvelopeTest, PassphraseEnvelopeHasItsShapeAndOpens) {
  EXPECT_EQ(made_.type, EnvelopeType::kPassphrase);
  EXPECT_EQ(made_.version, 1);
  EXPECT_EQ(made_.kdf_params, kFloor);
  ASSERT_TRUE(made_.salt.has_value());
  EXPECT_EQ(made_.salt->size(), 32u);
  EXPECT_EQ(made_.nonce.size(), 24u);
  // The 32 key bytes are followed by the 16-byte tag; the nonce is kept in its own field.
  EXPECT_EQ(made_.wrapped_key.size(), 48u);
  const auto opened = open_passphrase_envelope(made_, kPassphrase, kDrive);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_TRUE(*opened == master_);
}

TEST_F(EnvelopeTest, WrongPassphraseOrDriveOrAlteredByteFailsToOpen) {
  EXPECT_EQ(open_passphrase_envelope(made_, "correct horse battery stapler", kDrive).error(),
            CryptoError::decryption_failed());
  EXPECT_EQ(open_passphrase_envelope(made_, kPassphrase, kOtherDrive).error(),
            CryptoError::decryption_failed());
  // Pointers to members let one loop alter either field. Authentication depends on both, so a
  // single flipped bit is enough to fail.
  for (Bytes KeyEnvelope::*field : {&KeyEnvelope::nonce, &KeyEnvelope::wrapped_key}) {
    KeyEnvelope altered = made_;
    (altered.*field)[5] ^= 0x01;
    EXPECT_EQ(open_passphrase_envelope(altered, kPassphrase, kDrive).error(),
              CryptoError::decryption_failed());
  }
  // A changed salt or cost leads to a different wrapping key, so it shows up as a decryption
  // failure and not as a metadata error.
  KeyEnvelope salted = made_;
  (*salted.salt)[0] ^= 0x80;
  EXPECT_EQ(open_passphrase_envelope(salted, kPassphrase, kDrive).error(),
            CryptoError::decryption_failed());
  KeyEnvelope costlier = made_;
  costlier.kdf_params->t_cost = 2;
  EXPECT_EQ(open_passphrase_envelope(costlier, kPassphrase, kDrive).error(),
            CryptoError::decryption_failed());
}

TEST_F(EnvelopeTest, TheClaimedTypeDoesNotChooseTheAssociatedData) {
  KeyEnvelope relabelled = made_;
  // The opening function supplies the passphrase type itself, so a successful open does not
  // confirm what this field says.
  relabelled.type = EnvelopeType::kBackup;
  EXPECT_TRUE(open_passphrase_envelope(relabelled, kPassphrase, kDrive).has_value());
}

TEST_F(EnvelopeTest, VersionAndMetadataAreCheckedBeforeAnyDerivation) {
  // Parameters derive_key would refuse show that no derivation ran before these checks.
  KeyEnvelope later = made_;
  later.version = 2;
  later.kdf_params = kdf::KdfParams{};
  EXPECT_EQ(open_passphrase_envelope(later, kPassphrase, kDrive).error(),
            CryptoError::unsupported_envelope_version(2));
  // Version 0 is refused as well, so the check is more than an upper limit.
  later.version = 0;
  EXPECT_EQ(open_passphrase_envelope(later, kPassphrase, kDrive).error(),
            CryptoError::unsupported_envelope_version(0));

  KeyEnvelope no_salt = made_;
  no_salt.salt.reset();
  // Both the missing salt and the parameters are wrong here. The error names the missing metadata,
  // which shows that presence is checked before range.
  no_salt.kdf_params = kdf::KdfParams{};
  EXPECT_EQ(open_passphrase_envelope(no_salt, kPassphrase, kDrive).error(),
            CryptoError::missing_kdf_metadata());
  KeyEnvelope no_params = made_;
  no_params.kdf_params.reset();
  EXPECT_EQ(open_passphrase_envelope(no_params, kPassphrase, kDrive).error(),
            CryptoError::missing_kdf_metadata());

  KeyEnvelope out_of_range = made_;
  // From here on all metadata is present but out of range, so the errors are those of the key
  // derivation's own limits.
  out_of_range.kdf_params->p_cost = 65;
  EXPECT_EQ(open_passphrase_envelope(out_of_range, kPassphrase, kDrive).error(),
            CryptoError::kdf_params_rejected("parameters above sanity ceiling"));
  KeyEnvelope short_salt = made_;
  short_salt.salt->resize(15);
  EXPECT_EQ(open_passphrase_envelope(short_salt, kPassphrase, kDrive).error(),
            CryptoError::kdf_params_rejected("salt shorter than 16 bytes"));
}

TEST_F(EnvelopeTest, NonceOfAnotherLengthIsRefused) {
  KeyEnvelope short_nonce = made_;
  // XChaCha20-Poly1305 takes a 24-byte nonce; the error reports that length and the 23 bytes
  // found.
  short_nonce.nonce.pop_back();
  EXPECT_EQ(open_passphrase_envelope(short_nonce, kPassphrase, kDrive).error(),
            CryptoError::invalid_nonce_length(24, 23));
}

TEST_F(EnvelopeTest, EveryEnvelopeIsFresh) {
  const KeyEnvelope again =
      create_passphrase_envelope(kPassphrase, kFloor, master_, kDrive).value();
  // A new salt gives a new wrapping key even for the same passphrase, so the wrapped bytes differ
  // although the master key is the same.
  EXPECT_NE(again.salt, made_.salt);
  EXPECT_NE(again.nonce, made_.nonce);
  EXPECT_NE(again.wrapped_key, made_.wrapped_key);
}

TEST_F(EnvelopeTest, CreationFailsAsDeriveKeyDoes) {
  // Time and parallelism equal those of the accepted kFloor, so the memory cost alone causes the
  // refusal. The derivation's error reaches the caller with its own message.
  const auto refused = create_passphrase_envelope(
      kPassphrase, kdf::KdfParams{.m_cost_kib = 8191, .t_cost = 1, .p_cost = 1}, master_, kDrive);
  EXPECT_EQ(refused.error(), CryptoError::kdf_params_rejected(
                                 "parameters below accepted floor (m=8191 KiB, t=1, p=1)"));
}

// Opens a raw-key envelope the way a recovery tool would.
error::Result<SecretBytes> open_raw(const KeyEnvelope& envelope, EnvelopeType as,
                                    const SecretBytes& kek, std::string_view drive) {
  // Repeats the steps with the basic functions, so the stored format is checked apart from
  // open_raw_key_envelope(). The type is used twice, in this derivation and in the associated data
  // below.
  const SecretBytes wrapping =
      hkdf::hkdf_sha256(kek, as_bytes(labels::kEnvelopeHkdfSalt), as_bytes(as_str(as)), 32).value();
  aead::Nonce nonce;
  // The copy takes its length from the envelope, so the nonce must not exceed the 24 bytes of the
  // array; the envelopes passed in here have exactly 24.
  std::ranges::copy(envelope.nonce, nonce.begin());
  return aead::open_secret(wrapping.span(), key_aad::envelope(as_str(as), drive),
                           aead::Sealed::from_parts(nonce, envelope.wrapped_key));
}

TEST_F(EnvelopeTest, RawKeyEnvelopeIsBoundToItsType) {
  const SecretBytes kek = SecretBytes::copy_of(counting(32, 0x10));
  const auto made = create_raw_key_envelope(EnvelopeType::kRecoveryPackage, kek, master_, kDrive);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->type, EnvelopeType::kRecoveryPackage);
  EXPECT_EQ(made->version, 1);
  // A raw key needs no costly derivation, and the HKDF salt is a fixed label, so there is nothing
  // to store in these two fields.
  EXPECT_FALSE(made->kdf_params.has_value());
  EXPECT_FALSE(made->salt.has_value());
  EXPECT_EQ(made->nonce.size(), 24u);
  EXPECT_EQ(made->wrapped_key.size(), 48u);
  EXPECT_TRUE(open_raw(*made, EnvelopeType::kRecoveryPackage, kek, kDrive).value() == master_);
  EXPECT_FALSE(open_raw(*made, EnvelopeType::kBackup, kek, kDrive).has_value());
  EXPECT_FALSE(open_raw(*made, EnvelopeType::kRecoveryPackage, kek, kOtherDrive).has_value());
  // A passphrase envelope cannot be opened with a raw key of the same bytes, nor vice versa:
  // the raw key's wrapping key is derived, never the key itself.
  EXPECT_FALSE(open_raw(made_, EnvelopeType::kPassphrase, kek, kDrive).has_value());
}

TEST_F(EnvelopeTest, OpenRawKeyEnvelopeReversesCreation) {
  const SecretBytes kek = SecretBytes::copy_of(counting(32, 0x10));
  const auto made =
      create_raw_key_envelope(EnvelopeType::kRecoveryPackage, kek, master_, kDrive).value();
  EXPECT_TRUE(open_raw_key_envelope(made, EnvelopeType::kRecoveryPackage, kek, kDrive).value() ==
              master_);
  // The type passed by the caller decides the derivation, so the right key and drive still fail
  // when another type is asked for.
  EXPECT_EQ(open_raw_key_envelope(made, EnvelopeType::kBackup, kek, kDrive).error(),
            CryptoError::decryption_failed());
  EXPECT_EQ(open_raw_key_envelope(made, EnvelopeType::kRecoveryPackage, kek, kOtherDrive).error(),
            CryptoError::decryption_failed());
  EXPECT_EQ(open_raw_key_envelope(made, EnvelopeType::kRecoveryPackage,
                                  SecretBytes::copy_of(counting(32, 0x11)), kDrive)
                .error(),
            CryptoError::decryption_failed());
  // HKDF as such takes input of any length, so the key's length needs a check of its own to give
  // this error.
  EXPECT_EQ(open_raw_key_envelope(made, EnvelopeType::kRecoveryPackage,
                                  SecretBytes::copy_of(counting(31)), kDrive)
                .error(),
            CryptoError::invalid_key_length(32, 31));
  KeyEnvelope later = made;
  later.version = 2;
  EXPECT_EQ(open_raw_key_envelope(later, EnvelopeType::kRecoveryPackage, kek, kDrive).error(),
            CryptoError::unsupported_envelope_version(2));
}

TEST_F(EnvelopeTest, RawKeyEnvelopeNeedsA32ByteKey) {
  // Creation applies the same length rule as opening, so no envelope is made that could not be
  // opened again.
  for (std::size_t n : {0u, 31u, 33u}) {
    const auto made = create_raw_key_envelope(EnvelopeType::kRecoveryPackage,
                                              SecretBytes::copy_of(counting(n)), master_, kDrive);
    EXPECT_EQ(made.error(), CryptoError::invalid_key_length(32, n));
  }
}

TEST(WrapSubkey, SealsUnderTheCallersAssociatedData) {
  const Bytes wrapping = counting(32);
  const SecretBytes subkey = SecretBytes::copy_of(counting(32, 0x55));
  const aad::Aad aad = aad::Aad("test-subkey").field("drive", kDrive);
  const auto wrapped = wrap_subkey(wrapping, subkey.span(), aad);
  ASSERT_TRUE(wrapped.has_value());
  // One blob holds 24 bytes of nonce, 32 of key and 16 of tag, unlike KeyEnvelope with its
  // separate fields.
  EXPECT_EQ(wrapped->size(), 72u);
  // The wrapping key opens the blob as it is, which shows that wrap_subkey() derives nothing from
  // it first.
  EXPECT_TRUE(aead::open_secret_bytes(wrapping, aad, *wrapped).value() == subkey);
  EXPECT_EQ(aead::open_secret_bytes(wrapping, aad::Aad("test-subkey").field("drive", kOtherDrive),
                                    *wrapped)
                .error(),
            CryptoError::decryption_failed());
  EXPECT_NE(wrap_subkey(wrapping, subkey.span(), aad).value(), *wrapped);  // fresh nonce
  EXPECT_EQ(wrap_subkey(counting(31), subkey.span(), aad).error(),
            CryptoError::invalid_key_length(32, 31));
}

// These texts enter the derivation and the associated data of raw-key envelopes, so changing one
// would stop existing envelopes of that type from opening.
TEST(EnvelopeType, TextsInOrder) {
  using contracts::enums::from_str;
  EXPECT_EQ(as_str(EnvelopeType::kPassphrase), "passphrase");
  EXPECT_EQ(as_str(EnvelopeType::kOsKeystore), "os_keystore");
  EXPECT_EQ(as_str(EnvelopeType::kRecoveryPackage), "recovery_package");
  EXPECT_EQ(as_str(EnvelopeType::kTrustedDevice), "trusted_device");
  EXPECT_EQ(as_str(EnvelopeType::kRecipientShare), "recipient_share");
  EXPECT_EQ(as_str(EnvelopeType::kBackup), "backup");
  EXPECT_EQ(from_str<EnvelopeType>("backup").value(), EnvelopeType::kBackup);
  // Matching is case-sensitive, so a capital letter is enough for a text to be refused.
  EXPECT_FALSE(from_str<EnvelopeType>("Passphrase").has_value());
}

}  // namespace
}  // namespace tamblorix::crypto::envelope
