#pragma once

// CryptoError: the one error type of the cryptographic toolkit. Callers outside the toolkit
// convert it into their own errors at their boundary; its texts are safe to log (they never
// carry key material).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>

namespace tamblorix::crypto::error {

// In this order; the order is part of the contract (tests freeze it).
enum class ErrorKind : std::uint8_t {
  kInvalidKeyLength,
  kInvalidNonceLength,
  kEncryptionFailed,
  kDecryptionFailed,
  kKeyDerivationFailed,
  kKdfParamsRejected,
  kSignatureInvalid,
  kUnsupportedAlgorithm,
  kKeyTypeMismatch,
  kMalformedEncoding,
  kRecoveryCodeInvalid,
  kMalformedJws,
  kJwsCriticalHeader,
  kUnsupportedEnvelopeVersion,
  kMissingKdfMetadata,
  kJsonRejected,
};
inline constexpr std::size_t kErrorKindCount = 16;

class CryptoError {
 public:
  [[nodiscard]] static CryptoError invalid_key_length(std::size_t expected, std::size_t actual);
  [[nodiscard]] static CryptoError invalid_nonce_length(std::size_t expected, std::size_t actual);
  [[nodiscard]] static CryptoError encryption_failed();
  [[nodiscard]] static CryptoError decryption_failed();
  [[nodiscard]] static CryptoError key_derivation_failed(std::string reason);
  [[nodiscard]] static CryptoError kdf_params_rejected(std::string reason);
  [[nodiscard]] static CryptoError signature_invalid();
  [[nodiscard]] static CryptoError unsupported_algorithm(std::string name);
  [[nodiscard]] static CryptoError key_type_mismatch();
  [[nodiscard]] static CryptoError malformed_encoding(std::string reason);
  [[nodiscard]] static CryptoError recovery_code_invalid();
  [[nodiscard]] static CryptoError malformed_jws(std::string reason);
  [[nodiscard]] static CryptoError jws_critical_header();
  [[nodiscard]] static CryptoError unsupported_envelope_version(std::uint16_t version);
  [[nodiscard]] static CryptoError missing_kdf_metadata();
  [[nodiscard]] static CryptoError json_rejected(std::string reason);

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // The carried text of the kinds that have one, else empty.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The lengths of kInvalidKeyLength and kInvalidNonceLength, else 0.
  [[nodiscard]] std::size_t expected() const { return expected_; }
  [[nodiscard]] std::size_t actual() const { return actual_; }
  // The version of kUnsupportedEnvelopeVersion, else 0.
  [[nodiscard]] std::uint16_t version() const { return version_; }

  // The Display text, with the carried values filled in.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const CryptoError& e) {
    return os << e.message();
  }

 private:
  explicit CryptoError(ErrorKind kind) : kind_(kind) {}
  static CryptoError with_text(ErrorKind kind, std::string text);
  static CryptoError with_lengths(ErrorKind kind, std::size_t expected, std::size_t actual);

  ErrorKind kind_;
  std::string text_;
  std::size_t expected_ = 0;
  std::size_t actual_ = 0;
  std::uint16_t version_ = 0;
};

template <class T>
using Result = std::expected<T, CryptoError>;

}  // namespace tamblorix::crypto::error
