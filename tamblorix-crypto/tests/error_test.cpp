/*
 * Pins the outward behaviour of CryptoError: a table holds one sample for each error kind, and a
 * loop compares its kind, the number behind that kind and its full message. A second test covers
 * the values an error carries and how they take part in equality. Texts and numbers are compared
 * exactly, so rewording a message or reordering ErrorKind fails here.
 */
#include "tamblorix/crypto/error.hpp"

#include <gtest/gtest.h>

namespace tamblorix::crypto::error {
namespace {

struct Row {
  CryptoError error;
  ErrorKind kind;
  // Written out by hand in each row instead of taken from the loop, so it states the expected
  // number independently of the enum.
  std::size_t position;
  const char* display;
};

TEST(Error, KindsKeepTheirOrderAndDisplayTexts) {
  using K = ErrorKind;
  const Row rows[] = {
      {CryptoError::invalid_key_length(32, 31), K::kInvalidKeyLength, 0,
       "invalid key length: expected 32 bytes, got 31"},
      {CryptoError::invalid_nonce_length(24, 0), K::kInvalidNonceLength, 1,
       "invalid nonce length: expected 24 bytes, got 0"},
      {CryptoError::encryption_failed(), K::kEncryptionFailed, 2, "encryption failed"},
      {CryptoError::decryption_failed(), K::kDecryptionFailed, 3,
       "decryption failed (wrong key, wrong context, or tampered data)"},
      {CryptoError::key_derivation_failed("hkdf expand length invalid"), K::kKeyDerivationFailed, 4,
       "key derivation failed: hkdf expand length invalid"},
      {CryptoError::kdf_params_rejected("parameters above sanity ceiling"), K::kKdfParamsRejected,
       5, "KDF parameters rejected: parameters above sanity ceiling"},
      {CryptoError::signature_invalid(), K::kSignatureInvalid, 6, "signature verification failed"},
      {CryptoError::unsupported_algorithm("unknown domain: x"), K::kUnsupportedAlgorithm, 7,
       "unsupported algorithm: unknown domain: x"},
      {CryptoError::key_type_mismatch(), K::kKeyTypeMismatch, 8,
       "key type does not match the requested algorithm"},
      {CryptoError::malformed_encoding("sealed blob too short"), K::kMalformedEncoding, 9,
       "malformed encoding: sealed blob too short"},
      {CryptoError::recovery_code_invalid(), K::kRecoveryCodeInvalid, 10,
       "recovery code invalid or mistyped"},
      {CryptoError::malformed_jws("no dot"), K::kMalformedJws, 11, "malformed JWS: no dot"},
      {CryptoError::jws_critical_header(), K::kJwsCriticalHeader, 12,
       "JWS uses unsupported critical header extensions"},
      {CryptoError::unsupported_envelope_version(65535), K::kUnsupportedEnvelopeVersion, 13,
       "envelope version 65535 not supported by this build"},
      {CryptoError::missing_kdf_metadata(), K::kMissingKdfMetadata, 14,
       "envelope is missing required KDF metadata"},
      {CryptoError::json_rejected("input is not valid UTF-8"), K::kJsonRejected, 15,
       "JSON input rejected: input is not valid UTF-8"},
  };
  // Ties the table to kErrorKindCount: a kind that is counted there but has no row stops the test
  // before the loop.
  ASSERT_EQ(std::size(rows), kErrorKindCount);
  for (const Row& row : rows) {
    EXPECT_EQ(row.error.kind(), row.kind) << row.display;
    // The enum value must equal the written position, from 0 for kInvalidKeyLength to 15 for
    // kJsonRejected. A kind inserted in the middle shifts those after it and fails here.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), row.position) << row.display;
    EXPECT_EQ(row.error.message(), row.display);
  }
}

TEST(Error, CarriedValuesAreReadableAndCompared) {
  const auto e = CryptoError::invalid_key_length(32, 33);
  EXPECT_EQ(e.expected(), 32u);
  EXPECT_EQ(e.actual(), 33u);
  EXPECT_EQ(e, CryptoError::invalid_key_length(32, 33));
  EXPECT_NE(e, CryptoError::invalid_key_length(32, 31));
  // The same two numbers under another kind must differ, so equality has to look at the kind as
  // well as the carried values.
  EXPECT_NE(e, CryptoError::invalid_nonce_length(32, 33));
  EXPECT_EQ(CryptoError::unsupported_envelope_version(2).version(), 2);
  EXPECT_EQ(CryptoError::malformed_encoding("base64url").text(), "base64url");
}

}  // namespace
}  // namespace tamblorix::crypto::error
