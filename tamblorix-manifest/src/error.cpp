/*
 * Builds the manifest module's failure values and turns each into a short code or a readable
 * sentence. The kinds that carry numbers go through with_values, which keeps a position, a found
 * and an expected value in shared fields whose meaning depends on the kind. message() reads them
 * back by the same convention, so a factory's argument order and its case there must change
 * together.
 */
#include "tamblorix/manifest/error.hpp"

#include <array>
#include <string>
#include <utility>

namespace tamblorix::manifest::error {
namespace {

// Indexed by the numeric value of ErrorKind, so the order must match the enumerators. A list that
// is too short still compiles and leaves empty codes at its end. "ciphertext_size" stands twice:
// too short and below plaintext share a code, and only message() tells them apart.
constexpr std::array<std::string_view, kErrorKindCount> kCodes = {
    "format_version", "too_many_chunks", "chunk_count",     "chunk_index",
    "hash_length",    "ciphertext_size", "ciphertext_size", "compression",
    "file_size",      "crypto",          "malformed",       "serialize",
};

std::string num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// Kinds about the whole manifest pass position 0, which message() does not print for them.
ManifestError ManifestError::with_values(ErrorKind kind, std::uint64_t position,
                                         std::uint64_t found, std::uint64_t expected) {
  ManifestError e(kind);
  e.position_ = position;
  e.found_ = found;
  e.expected_ = expected;
  return e;
}

ManifestError ManifestError::format_version(std::uint64_t found, std::uint64_t expected) {
  return with_values(ErrorKind::kFormatVersion, 0, found, expected);
}
ManifestError ManifestError::too_many_chunks(std::uint64_t count, std::uint64_t limit) {
  return with_values(ErrorKind::kTooManyChunks, 0, count, limit);
}
// The declared count takes the found slot and the real one the expected slot: (5, 3) reads
// "manifest declares 5 chunks but lists 3".
ManifestError ManifestError::chunk_count(std::uint64_t declared, std::uint64_t actual) {
  return with_values(ErrorKind::kChunkCount, 0, declared, actual);
}
// The position is also the expected index, since entries are numbered from 0 in file order.
ManifestError ManifestError::chunk_index(std::uint64_t position, std::uint64_t index) {
  return with_values(ErrorKind::kChunkIndex, position, index, position);
}
ManifestError ManifestError::hash_length(std::uint64_t position, std::uint64_t length,
                                         std::uint64_t expected) {
  return with_values(ErrorKind::kHashLength, position, length, expected);
}
ManifestError ManifestError::ciphertext_too_short(std::uint64_t position, std::uint64_t size,
                                                  std::uint64_t minimum) {
  return with_values(ErrorKind::kCiphertextTooShort, position, size, minimum);
}
// The expected slot holds the plaintext size, the lower bound that was missed: (0, 90, 100) reads
// "chunk 0: ciphertext size 90 is below the plaintext size 100".
ManifestError ManifestError::ciphertext_below_plaintext(std::uint64_t position,
                                                        std::uint64_t ciphertext_size,
                                                        std::uint64_t plaintext_size) {
  return with_values(ErrorKind::kCiphertextBelowPlaintext, position, ciphertext_size,
                     plaintext_size);
}
// The refused text is not carried along; the two zeros are fillers that message() leaves out.
ManifestError ManifestError::compression(std::uint64_t position) {
  return with_values(ErrorKind::kCompression, position, 0, 0);
}

// When overflowed is set, sum is only the wrapped remainder, so message() prints neither number.
ManifestError ManifestError::file_size(std::uint64_t file_size, std::uint64_t sum,
                                       bool overflowed) {
  ManifestError e = with_values(ErrorKind::kFileSize, 0, file_size, sum);
  e.overflowed_ = overflowed;
  return e;
}

ManifestError ManifestError::from_crypto(CryptoError error) {
  ManifestError e(ErrorKind::kCrypto);
  e.crypto_ = std::move(error);
  return e;
}

ManifestError ManifestError::malformed() { return ManifestError(ErrorKind::kMalformed); }
ManifestError ManifestError::serialize() { return ManifestError(ErrorKind::kSerialize); }

// The lookup has no bounds check and relies on kind_ being below kErrorKindCount.
std::string_view ManifestError::code() const { return kCodes[static_cast<std::size_t>(kind_)]; }

std::string ManifestError::message() const {
  // Built for every kind, but used only by those that concern a single chunk.
  const std::string at = "chunk " + num(position_) + ": ";
  switch (kind_) {
    case ErrorKind::kFormatVersion:
      return "manifest format version " + num(found_) + " is not " + num(expected_);
    case ErrorKind::kTooManyChunks:
      return "manifest lists " + num(found_) + " chunks, more than the limit of " + num(expected_);
    case ErrorKind::kChunkCount:
      return "manifest declares " + num(found_) + " chunks but lists " + num(expected_);
    case ErrorKind::kChunkIndex:
      return at + "index " + num(found_) + " is not its position";
    case ErrorKind::kHashLength:
      return at + "ciphertext hash of " + num(found_) + " bytes, expected " + num(expected_);
    case ErrorKind::kCiphertextTooShort:
      return at + "ciphertext size " + num(found_) + " is below " + num(expected_);
    case ErrorKind::kCiphertextBelowPlaintext:
      return at + "ciphertext size " + num(found_) + " is below the plaintext size " +
             num(expected_);
    case ErrorKind::kCompression:
      return at + "unknown compression";
    case ErrorKind::kFileSize:
      if (overflowed_) return "manifest chunk sizes overflow 64 bits";
      return "manifest file size " + num(found_) + " differs from the chunks' sum " +
             num(expected_);
    case ErrorKind::kCrypto:
      return "manifest: " + (crypto_ ? crypto_->message() : std::string("crypto"));
    case ErrorKind::kMalformed:
      return "manifest: the JSON does not describe this manifest";
    case ErrorKind::kSerialize:
      return "manifest: could not be written as JSON";
  }
  // Reached only if kind_ matches none of the cases above.
  return "manifest: unknown error";
}

}  // namespace tamblorix::manifest::error
