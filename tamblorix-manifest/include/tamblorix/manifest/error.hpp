#pragma once

// ManifestError: the one error type of the manifest library. Callers build their details from
// code() ("import:" or "export:" followed by it); the library itself converts nothing into the
// drive's user-facing errors. Its texts never carry key material or decrypted content.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tamblorix/crypto/error.hpp"

namespace tamblorix::manifest::error {

// In this order; two kinds share the code "ciphertext_size".
enum class ErrorKind : std::uint8_t {
  kFormatVersion,             // found: the version, expected: 1
  kTooManyChunks,             // found: chunk_count, expected: the limit
  kChunkCount,                // found: chunk_count as declared, expected: the entries present
  kChunkIndex,                // position, found: the index written
  kHashLength,                // position, found: the hash length, expected: 32
  kCiphertextTooShort,        // position, found: ciphertext_size, expected: 16
  kCiphertextBelowPlaintext,  // position, found: ciphertext_size, expected: plaintext_size
  kCompression,               // position
  kFileSize,                  // found: file_size, expected: the sum, overflowed
  kCrypto,                    // crypto_error(): the toolkit's error
  kMalformed,                 // nothing
  kSerialize,                 // nothing
};
inline constexpr std::size_t kErrorKindCount = 12;

using CryptoError = crypto::error::CryptoError;

class ManifestError {
 public:
  [[nodiscard]] static ManifestError format_version(std::uint64_t found, std::uint64_t expected);
  [[nodiscard]] static ManifestError too_many_chunks(std::uint64_t count, std::uint64_t limit);
  [[nodiscard]] static ManifestError chunk_count(std::uint64_t declared, std::uint64_t actual);
  [[nodiscard]] static ManifestError chunk_index(std::uint64_t position, std::uint64_t index);
  [[nodiscard]] static ManifestError hash_length(std::uint64_t position, std::uint64_t length,
                                                 std::uint64_t expected);
  [[nodiscard]] static ManifestError ciphertext_too_short(std::uint64_t position,
                                                          std::uint64_t size,
                                                          std::uint64_t minimum);
  [[nodiscard]] static ManifestError ciphertext_below_plaintext(std::uint64_t position,
                                                                std::uint64_t ciphertext_size,
                                                                std::uint64_t plaintext_size);
  [[nodiscard]] static ManifestError compression(std::uint64_t position);
  [[nodiscard]] static ManifestError file_size(std::uint64_t file_size, std::uint64_t sum,
                                               bool overflowed);
  [[nodiscard]] static ManifestError from_crypto(CryptoError error);
  [[nodiscard]] static ManifestError malformed();
  [[nodiscard]] static ManifestError serialize();

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // The code text callers put into their details, e.g. "chunk_index".
  [[nodiscard]] std::string_view code() const;
  // The chunk entry concerned (kinds kChunkIndex to kCompression), else 0.
  [[nodiscard]] std::uint64_t position() const { return position_; }
  // The value the manifest holds, and the value or bound the rule required (see ErrorKind).
  [[nodiscard]] std::uint64_t found() const { return found_; }
  [[nodiscard]] std::uint64_t expected() const { return expected_; }
  // kFileSize: whether the sum of the plaintext sizes overflowed 64 bits.
  [[nodiscard]] bool overflowed() const { return overflowed_; }
  // kCrypto: the toolkit's error, else empty.
  [[nodiscard]] const std::optional<CryptoError>& crypto_error() const { return crypto_; }

  // A one-line description with the carried values, for logs.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ManifestError&, const ManifestError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ManifestError& e) {
    return os << e.message();
  }

 private:
  explicit ManifestError(ErrorKind kind) : kind_(kind) {}
  static ManifestError with_values(ErrorKind kind, std::uint64_t position, std::uint64_t found,
                                   std::uint64_t expected);

  ErrorKind kind_;
  std::uint64_t position_ = 0;
  std::uint64_t found_ = 0;
  std::uint64_t expected_ = 0;
  bool overflowed_ = false;
  std::optional<CryptoError> crypto_;
};

template <class T>
using Result = std::expected<T, ManifestError>;

}  // namespace tamblorix::manifest::error
