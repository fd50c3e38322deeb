/*
 * Builds the crypto layer's errors and turns them into text. Each named factory fixes an ErrorKind
 * and stores the detail that kind needs: a text, a pair of lengths, a version, or nothing.
 * message() switches on the kind and reads the same detail back. A factory and its case therefore
 * have to change together, or the message would print a member that was never filled in.
 */
#include "tamblorix/crypto/error.hpp"

#include <string>

namespace tamblorix::crypto::error {

// For the kinds whose message ends in a variable part. The fixed prefix is added by message(), so
// callers pass the reason alone: malformed_encoding("base64url") reads "malformed encoding:
// base64url".
CryptoError CryptoError::with_text(ErrorKind kind, std::string text) {
  CryptoError e(kind);
  e.text_ = std::move(text);
  return e;
}

// Both counts are in bytes and share one type, so the compiler will not notice swapped arguments.
// An invalid_key_length(32, 31) reads "invalid key length: expected 32 bytes, got 31".
CryptoError CryptoError::with_lengths(ErrorKind kind, std::size_t expected, std::size_t actual) {
  CryptoError e(kind);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

CryptoError CryptoError::invalid_key_length(std::size_t expected, std::size_t actual) {
  return with_lengths(ErrorKind::kInvalidKeyLength, expected, actual);
}

CryptoError CryptoError::invalid_nonce_length(std::size_t expected, std::size_t actual) {
  return with_lengths(ErrorKind::kInvalidNonceLength, expected, actual);
}

CryptoError CryptoError::encryption_failed() { return CryptoError(ErrorKind::kEncryptionFailed); }
CryptoError CryptoError::decryption_failed() { return CryptoError(ErrorKind::kDecryptionFailed); }
CryptoError CryptoError::signature_invalid() { return CryptoError(ErrorKind::kSignatureInvalid); }
CryptoError CryptoError::key_type_mismatch() { return CryptoError(ErrorKind::kKeyTypeMismatch); }
CryptoError CryptoError::recovery_code_invalid() {
  return CryptoError(ErrorKind::kRecoveryCodeInvalid);
}
CryptoError CryptoError::jws_critical_header() {
  return CryptoError(ErrorKind::kJwsCriticalHeader);
}
CryptoError CryptoError::missing_kdf_metadata() {
  return CryptoError(ErrorKind::kMissingKdfMetadata);
}

// The string is taken by value and moved along, so a temporary reaches text_ without being copied.
CryptoError CryptoError::key_derivation_failed(std::string reason) {
  return with_text(ErrorKind::kKeyDerivationFailed, std::move(reason));
}
CryptoError CryptoError::kdf_params_rejected(std::string reason) {
  return with_text(ErrorKind::kKdfParamsRejected, std::move(reason));
}
CryptoError CryptoError::unsupported_algorithm(std::string name) {
  return with_text(ErrorKind::kUnsupportedAlgorithm, std::move(name));
}
CryptoError CryptoError::malformed_encoding(std::string reason) {
  return with_text(ErrorKind::kMalformedEncoding, std::move(reason));
}
CryptoError CryptoError::malformed_jws(std::string reason) {
  return with_text(ErrorKind::kMalformedJws, std::move(reason));
}
CryptoError CryptoError::json_rejected(std::string reason) {
  return with_text(ErrorKind::kJsonRejected, std::move(reason));
}

// The version is printed as a number: 7 gives "envelope version 7 not supported by this build".
CryptoError CryptoError::unsupported_envelope_version(std::uint16_t version) {
  CryptoError e(ErrorKind::kUnsupportedEnvelopeVersion);
  e.version_ = version;
  return e;
}

std::string CryptoError::message() const {
  // There is no default label, so compilers that check switches over enums can warn when a new
  // ErrorKind has no case.
  switch (kind_) {
    case ErrorKind::kInvalidKeyLength:
      return "invalid key length: expected " + std::to_string(expected_) + " bytes, got " +
             std::to_string(actual_);
    case ErrorKind::kInvalidNonceLength:
      return "invalid nonce length: expected " + std::to_string(expected_) + " bytes, got " +
             std::to_string(actual_);
    case ErrorKind::kEncryptionFailed:
      return "encryption failed";
    // One message covers three causes because a failed tag check cannot tell them apart.
    case ErrorKind::kDecryptionFailed:
      return "decryption failed (wrong key, wrong context, or tampered data)";
    case ErrorKind::kKeyDerivationFailed:
      return "key derivation failed: " + text_;
    case ErrorKind::kKdfParamsRejected:
      return "KDF parameters rejected: " + text_;
    case ErrorKind::kSignatureInvalid:
      return "signature verification failed";
    case ErrorKind::kUnsupportedAlgorithm:
      return "unsupported algorithm: " + text_;
    case ErrorKind::kKeyTypeMismatch:
      return "key type does not match the requested algorithm";
    case ErrorKind::kMalformedEncoding:
      return "malformed encoding: " + text_;
    case ErrorKind::kRecoveryCodeInvalid:
      return "recovery code invalid or mistyped";
    case ErrorKind::kMalformedJws:
      return "malformed JWS: " + text_;
    case ErrorKind::kJwsCriticalHeader:
      return "JWS uses unsupported critical header extensions";
    case ErrorKind::kUnsupportedEnvelopeVersion:
      return "envelope version " + std::to_string(version_) + " not supported by this build";
    case ErrorKind::kMissingKdfMetadata:
      return "envelope is missing required KDF metadata";
    case ErrorKind::kJsonRejected:
      return "JSON input rejected: " + text_;
  }
  // Reached only when kind_ holds a value without a case above; it keeps the function from ending
  // without a return value.
  return "unknown crypto error";
}

}  // namespace tamblorix::crypto::error
