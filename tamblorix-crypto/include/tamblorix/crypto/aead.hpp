#pragma once

// Sealing with XChaCha20-Poly1305 under a 32-byte key and an Aad. A sealed value's byte form
// is nonce (24) || ciphertext || tag (16); the shortest valid form is 40 bytes.
//
// Calling convention of every sealing site: seal() (which draws a fresh random nonce), then
// store bytes() or into_bytes(). A nonce is never derived, counted or reused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::aead {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kMinSealedBytes = kNonceBytes + kTagBytes;

using Nonce = std::array<std::uint8_t, kNonceBytes>;

// A sealed value, held in its byte form so that storing it needs no copy.
class Sealed {
 public:
  // Fails with MalformedEncoding "sealed blob too short" under 40 bytes.
  [[nodiscard]] static error::Result<Sealed> from_bytes(ByteView bytes);
  // The same, taking over the buffer instead of copying it.
  [[nodiscard]] static error::Result<Sealed> from_bytes(Bytes&& bytes);
  // For stores that keep nonce and ciphertext (with tag) apart, such as key envelope rows.
  // A ciphertext shorter than a tag is kept and fails at open with DecryptionFailed.
  [[nodiscard]] static Sealed from_parts(const Nonce& nonce, ByteView ciphertext);

  [[nodiscard]] std::span<const std::uint8_t, kNonceBytes> nonce() const {
    return std::span<const std::uint8_t, kNonceBytes>(bytes_.data(), kNonceBytes);
  }
  // The ciphertext followed by its 16-byte tag.
  [[nodiscard]] ByteView ciphertext() const { return ByteView(bytes_).subspan(kNonceBytes); }
  // The byte form, as a view.
  [[nodiscard]] ByteView bytes() const { return bytes_; }
  [[nodiscard]] Bytes to_bytes() const { return bytes_; }
  [[nodiscard]] Bytes into_bytes() && { return std::move(bytes_); }

  friend bool operator==(const Sealed&, const Sealed&) = default;

 private:
  explicit Sealed(Bytes bytes) : bytes_(std::move(bytes)) {}
  friend error::Result<Sealed> seal_with_nonce(ByteView, const aad::Aad&, ByteView, const Nonce&);

  Bytes bytes_;  // always at least kNonceBytes long
};

// Fails with InvalidKeyLength unless the key is 32 bytes, and with EncryptionFailed for a
// plaintext beyond the cipher's length limit (checked here: libsodium would abort).
[[nodiscard]] error::Result<Sealed> seal_with_nonce(ByteView key, const aad::Aad& aad,
                                                    ByteView plaintext, const Nonce& nonce);
// seal_with_nonce with a fresh random nonce: what every sealing site calls.
[[nodiscard]] error::Result<Sealed> seal(ByteView key, const aad::Aad& aad, ByteView plaintext);

// seal() written into `out`, which must be exactly plaintext.size() + 40 bytes long (else
// EncryptionFailed): for callers that seal many values through one reused buffer.
[[nodiscard]] error::Result<void> seal_into(ByteView key, const aad::Aad& aad, ByteView plaintext,
                                            std::span<std::uint8_t> out);

// Fails with InvalidKeyLength, or DecryptionFailed for any mismatch (wrong key or Aad, any
// altered byte, a truncated tag); no partial plaintext is ever returned.
[[nodiscard]] error::Result<Bytes> open(ByteView key, const aad::Aad& aad, const Sealed& sealed);
// open() of a byte form; under 40 bytes fails with MalformedEncoding "sealed blob too short".
[[nodiscard]] error::Result<Bytes> open_bytes(ByteView key, const aad::Aad& aad,
                                              ByteView sealed_bytes);

// open_bytes() decrypted into `out`, which must be exactly sealed_bytes.size() - 40 bytes long
// (else DecryptionFailed): for callers that open many values into one reused buffer. On a failure
// `out` holds zeros, never partial plaintext.
[[nodiscard]] error::Result<void> open_bytes_into(ByteView key, const aad::Aad& aad,
                                                  ByteView sealed_bytes,
                                                  std::span<std::uint8_t> out);

// In-place forms, for values too large to hold twice. seal_in_place takes `buffer` laid out as
// the byte form will be: kNonceBytes of room, the plaintext, kTagBytes of room (so at least 40
// bytes; else EncryptionFailed), and turns it into the byte form with a fresh random nonce.
// open_in_place decrypts a byte form where it lies and returns the plaintext, which is
// buffer[kNonceBytes, size - kTagBytes); on a failure the buffer is left all zeros.
[[nodiscard]] error::Result<void> seal_in_place(ByteView key, const aad::Aad& aad,
                                                std::span<std::uint8_t> buffer);
[[nodiscard]] error::Result<std::span<std::uint8_t>> open_in_place(ByteView key,
                                                                   const aad::Aad& aad,
                                                                   std::span<std::uint8_t> buffer);

// The same two for sealed key material: the plaintext is decrypted straight into wiping
// memory, so no unwiped copy of the key ever exists.
[[nodiscard]] error::Result<base::SecretBytes> open_secret(ByteView key, const aad::Aad& aad,
                                                             const Sealed& sealed);
[[nodiscard]] error::Result<base::SecretBytes> open_secret_bytes(ByteView key,
                                                                   const aad::Aad& aad,
                                                                   ByteView sealed_bytes);

}  // namespace tamblorix::crypto::aead
