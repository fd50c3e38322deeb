/*
 * Seals and opens data with libsodium's XChaCha20-Poly1305 in one byte layout: nonce, ciphertext,
 * tag. Sealing draws a random nonce, unless the caller passes one, and puts it in front of the
 * ciphertext, where the byte-form opens read it back. The opens that allocate their result share
 * one template and differ in its buffer type; the others work in the caller's memory and check its
 * size themselves. Lengths are checked before the subtractions and offsets that depend on them,
 * and libsodium is initialised before the cipher runs. A failed tag check returns an error and no
 * plaintext.
 */
#include "tamblorix/crypto/aead.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#include "aead_detail.hpp"
#include "sodium.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::aead {
namespace {

// These sizes drive the buffer arithmetic below, while libsodium sees only bare pointers for key,
// nonce and tag. A mismatch would read or write past a buffer, so it stops the build.
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

using error::CryptoError;

CryptoError too_short() { return CryptoError::malformed_encoding("sealed blob too short"); }

// Decrypts `ciphertext` (with tag) into a new buffer of type Out (Bytes or SecretBytes).
// libsodium takes the key by pointer and wipes the subkey it derives, so no copy of the key
// is made here that would need wiping. A failed open drops the buffer (a SecretBytes buffer
// is wiped as it goes), so no partial plaintext escapes.
template <class Out>
error::Result<Out> open_into(ByteView key, ByteView ad, const std::uint8_t* nonce,
                             ByteView ciphertext) {
  // The key goes to libsodium without its length, so a shorter one would be read past its end.
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  // Must come before the output is sized: with 15 bytes of input, subtracting the 16-byte tag
  // would wrap to a huge allocation.
  if (!detail::ciphertext_length_ok(ciphertext.size())) {
    return std::unexpected(CryptoError::decryption_failed());
  }
  crypto::detail::ensure_sodium();
  Out out(ciphertext.size() - kTagBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                 ciphertext.size(), ad.data(), ad.size(), nonce,
                                                 key.data()) != 0) {
    // A wrong key, other associated data and altered bytes all give this same error; the cipher
    // does not tell them apart.
    return std::unexpected(CryptoError::decryption_failed());
  }
  return out;
}

}  // namespace

namespace detail {

// The bound is written as a subtraction from SIZE_MAX because adding the overhead to the length
// could itself wrap and pass the test.
bool plaintext_length_ok(std::size_t length) {
  // Beyond the cipher's own limit, the byte form (nonce, ciphertext, tag) must fit in memory
  // without its size wrapping around.
  return length <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX &&
         length <= SIZE_MAX - kMinSealedBytes;
}

bool ciphertext_length_ok(std::size_t length) {
  // The first test guards the second, whose subtraction would wrap for anything shorter than a
  // tag.
  return length >= kTagBytes &&
         length - kTagBytes <= crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX;
}

// For a 32-byte plaintext the result is 72 bytes: nonce at 0 to 23, ciphertext at 24 to 55, tag at
// 56 to 71. An empty plaintext gives 40 bytes.
error::Result<Bytes> seal_raw(ByteView key, ByteView ad, ByteView plaintext, const Nonce& nonce) {
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  if (!plaintext_length_ok(plaintext.size())) {
    return std::unexpected(CryptoError::encryption_failed());
  }
  crypto::detail::ensure_sodium();
  // The byte form is built in place: the cipher writes straight behind the nonce, so the
  // result is stored without another copy.
  Bytes bytes(kNonceBytes + plaintext.size() + kTagBytes);
  std::memcpy(bytes.data(), nonce.data(), kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          bytes.data() + kNonceBytes, &written, plaintext.data(), plaintext.size(), ad.data(),
          ad.size(), nullptr, nonce.data(), key.data()) != 0) {
    return std::unexpected(CryptoError::encryption_failed());
  }
  return bytes;
}

error::Result<Bytes> open_raw(ByteView key, ByteView ad, const Nonce& nonce, ByteView ciphertext) {
  return open_into<Bytes>(key, ad, nonce.data(), ciphertext);
}

}  // namespace detail

// Only the length is checked here; whether the bytes are authentic shows when they are opened.
error::Result<Sealed> Sealed::from_bytes(ByteView bytes) {
  if (bytes.size() < kMinSealedBytes) return std::unexpected(too_short());
  return Sealed(Bytes(bytes.begin(), bytes.end()));
}

// Takes over the buffer instead of copying it. A refused buffer has not been moved from, so the
// caller still holds its contents.
error::Result<Sealed> Sealed::from_bytes(Bytes&& bytes) {
  if (bytes.size() < kMinSealedBytes) return std::unexpected(too_short());
  return Sealed(std::move(bytes));
}

// Accepts any ciphertext length. One too short to hold a tag is refused later, when open_into
// checks it.
Sealed Sealed::from_parts(const Nonce& nonce, ByteView ciphertext) {
  Bytes bytes;
  bytes.reserve(kNonceBytes + ciphertext.size());
  bytes.insert(bytes.end(), nonce.begin(), nonce.end());
  bytes.insert(bytes.end(), ciphertext.begin(), ciphertext.end());
  return Sealed(std::move(bytes));
}

// The caller must not use the same nonce twice under one key: a repeat exposes the relation
// between the two plaintexts and undermines the tag.
error::Result<Sealed> seal_with_nonce(ByteView key, const aad::Aad& aad, ByteView plaintext,
                                      const Nonce& nonce) {
  return Sealed(TRY(detail::seal_raw(key, aad.bytes(), plaintext, nonce)));
}

// At 24 bytes, nonces can be drawn at random with a negligible chance of a repeat, so no counter
// has to be kept per key.
error::Result<Sealed> seal(ByteView key, const aad::Aad& aad, ByteView plaintext) {
  return seal_with_nonce(key, aad, plaintext, rng::random_array<kNonceBytes>());
}

error::Result<void> seal_into(ByteView key, const aad::Aad& aad, ByteView plaintext,
                              std::span<std::uint8_t> out) {
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  // The plaintext length is tested first so that the addition cannot wrap. The output must fit
  // exactly: 32 bytes of plaintext need 72, and a larger buffer is refused too.
  if (!detail::plaintext_length_ok(plaintext.size()) ||
      out.size() != plaintext.size() + kMinSealedBytes) {
    return std::unexpected(CryptoError::encryption_failed());
  }
  crypto::detail::ensure_sodium();
  const Nonce nonce = rng::random_array<kNonceBytes>();
  std::memcpy(out.data(), nonce.data(), kNonceBytes);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceBytes, &written,
                                                 plaintext.data(), plaintext.size(),
                                                 aad.bytes().data(), aad.bytes().size(), nullptr,
                                                 nonce.data(), key.data()) != 0) {
    return std::unexpected(CryptoError::encryption_failed());
  }
  return {};
}

// The caller places the plaintext from offset 24 and leaves the last 16 bytes free for the tag.
// The nonce and tag overwrite whatever those two areas held. A 40-byte buffer seals an empty
// plaintext.
error::Result<void> seal_in_place(ByteView key, const aad::Aad& aad,
                                  std::span<std::uint8_t> buffer) {
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  if (buffer.size() < kMinSealedBytes ||
      !detail::plaintext_length_ok(buffer.size() - kMinSealedBytes)) {
    return std::unexpected(CryptoError::encryption_failed());
  }
  crypto::detail::ensure_sodium();
  const Nonce nonce = rng::random_array<kNonceBytes>();
  std::memcpy(buffer.data(), nonce.data(), kNonceBytes);
  std::uint8_t* text = buffer.data() + kNonceBytes;
  const std::size_t length = buffer.size() - kMinSealedBytes;
  // libsodium encrypts in place when the ciphertext and the plaintext are the same bytes.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
          text, text + length, nullptr, text, length, aad.bytes().data(), aad.bytes().size(),
          nullptr, nonce.data(), key.data()) != 0) {
    // The buffer may still hold plaintext at this point, so it is cleared before the error is
    // returned.
    base::wipe(buffer.data(), buffer.size());
    return std::unexpected(CryptoError::encryption_failed());
  }
  return {};
}

// The returned span points into the caller's buffer, between the nonce and the tag, and is valid
// only as long as that memory. The length is checked before the key, so a short blob is reported
// as malformed even when the key length is wrong as well.
error::Result<std::span<std::uint8_t>> open_in_place(ByteView key, const aad::Aad& aad,
                                                     std::span<std::uint8_t> buffer) {
  if (buffer.size() < kMinSealedBytes) return std::unexpected(too_short());
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  if (!detail::ciphertext_length_ok(buffer.size() - kNonceBytes)) {
    return std::unexpected(CryptoError::decryption_failed());
  }
  crypto::detail::ensure_sodium();
  std::uint8_t* text = buffer.data() + kNonceBytes;
  const std::size_t length = buffer.size() - kMinSealedBytes;
  // The tag is checked over the whole ciphertext before any byte is decrypted, in place.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(text, nullptr, text, length,
                                                          text + length, aad.bytes().data(),
                                                          aad.bytes().size(), buffer.data(),
                                                          key.data()) != 0) {
    // A failed open destroys the sealed input. A caller that wants to try another key must keep
    // its own copy.
    base::wipe(buffer.data(), buffer.size());
    return std::unexpected(CryptoError::decryption_failed());
  }
  return std::span(text, length);
}

// Needs an output of exactly the plaintext's length, 32 bytes for a 72-byte blob. The length and
// key checks return before the output is touched; only a failure of the cipher call clears it.
error::Result<void> open_bytes_into(ByteView key, const aad::Aad& aad, ByteView sealed_bytes,
                                    std::span<std::uint8_t> out) {
  if (sealed_bytes.size() < kMinSealedBytes) return std::unexpected(too_short());
  if (key.size() != kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  const ByteView ciphertext = sealed_bytes.subspan(kNonceBytes);
  // The order matters here: the second test subtracts the tag length, which the first has shown to
  // fit.
  if (!detail::ciphertext_length_ok(ciphertext.size()) ||
      out.size() != ciphertext.size() - kTagBytes) {
    return std::unexpected(CryptoError::decryption_failed());
  }
  crypto::detail::ensure_sodium();
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(),
                                                 ciphertext.size(), aad.bytes().data(),
                                                 aad.bytes().size(), sealed_bytes.data(),
                                                 key.data()) != 0) {
    base::wipe(out.data(), out.size());
    return std::unexpected(CryptoError::decryption_failed());
  }
  return {};
}

error::Result<Bytes> open(ByteView key, const aad::Aad& aad, const Sealed& sealed) {
  return open_into<Bytes>(key, aad.bytes(), sealed.nonce().data(), sealed.ciphertext());
}

error::Result<Bytes> open_bytes(ByteView key, const aad::Aad& aad, ByteView sealed_bytes) {
  // Without this check, taking the part behind the nonce would reach past the end of a blob
  // shorter than 24 bytes.
  if (sealed_bytes.size() < kMinSealedBytes) return std::unexpected(too_short());
  return open_into<Bytes>(key, aad.bytes(), sealed_bytes.data(), sealed_bytes.subspan(kNonceBytes));
}

// Runs the same steps as open, but the plaintext is decrypted straight into wiping memory, so no
// ordinary buffer holds the secret on the way.
error::Result<base::SecretBytes> open_secret(ByteView key, const aad::Aad& aad,
                                               const Sealed& sealed) {
  return open_into<base::SecretBytes>(key, aad.bytes(), sealed.nonce().data(),
                                        sealed.ciphertext());
}

// Reads the nonce directly from the front of the blob, so no Sealed has to be built and the
// ciphertext is not copied before decryption.
error::Result<base::SecretBytes> open_secret_bytes(ByteView key, const aad::Aad& aad,
                                                     ByteView sealed_bytes) {
  if (sealed_bytes.size() < kMinSealedBytes) return std::unexpected(too_short());
  return open_into<base::SecretBytes>(key, aad.bytes(), sealed_bytes.data(),
                                        sealed_bytes.subspan(kNonceBytes));
}

}  // namespace tamblorix::crypto::aead
