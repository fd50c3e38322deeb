/*
 * Seals a drive's master key into a KeyEnvelope and opens it again. The wrapping key comes either
 * from a passphrase through the KDF or from a raw key through HKDF. Both paths then meet in
 * seal_master and open_master, which bind the envelope type and the drive id as associated data.
 * Opening must therefore be given the same type and drive id as sealing. wrap_subkey seals a key
 * under one the caller supplies, without an envelope around it.
 */
#include "tamblorix/crypto/envelope.hpp"

#include <algorithm>

#include "key_aad.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/hkdf.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::crypto::envelope {
namespace {

using contracts::enums::as_str;
using error::CryptoError;

// The envelope of `type` holding the master key sealed under `wrapping_key`.
error::Result<KeyEnvelope> seal_master(EnvelopeType type, ByteView wrapping_key,
                                       const base::SecretBytes& master_key,
                                       std::string_view drive_id) {
  const aead::Sealed sealed =
      TRY(aead::seal(wrapping_key, key_aad::envelope(as_str(type), drive_id), master_key.span()));
  // The salt and KDF parameters stay unset here; create_passphrase_envelope adds them afterwards.
  KeyEnvelope envelope;
  envelope.type = type;
  envelope.nonce.assign(sealed.nonce().begin(), sealed.nonce().end());
  envelope.wrapped_key.assign(sealed.ciphertext().begin(), sealed.ciphertext().end());
  return envelope;
}

// The master key sealed in `envelope` under `wrapping_key`, bound to `type`.
error::Result<base::SecretBytes> open_master(const KeyEnvelope& envelope, EnvelopeType type,
                                             ByteView wrapping_key, std::string_view drive_id) {
  // The Aad is built from the type the caller asks for, and envelope.type is not consulted. An
  // envelope sealed as another type thus fails to open, even if its type field was edited.
  const aad::Aad aad = key_aad::envelope(as_str(type), drive_id);
  // The stored nonce can have any length but aead::Nonce is fixed, so a longer one would make the
  // copy below write past its end.
  if (envelope.nonce.size() != aead::kNonceBytes) {
    return std::unexpected(
        CryptoError::invalid_nonce_length(aead::kNonceBytes, envelope.nonce.size()));
  }
  aead::Nonce nonce;
  std::ranges::copy(envelope.nonce, nonce.begin());
  return aead::open_secret(wrapping_key, aad,
                           aead::Sealed::from_parts(nonce, envelope.wrapped_key));
}

// The wrapping key of a raw-key envelope of `type` under `kek`.
error::Result<base::SecretBytes> raw_wrapping_key(EnvelopeType type, const base::SecretBytes& kek) {
  // HKDF would accept a key of any length, so the size has to be enforced here.
  if (kek.size() != aead::kKeyBytes) {
    return std::unexpected(CryptoError::invalid_key_length(aead::kKeyBytes, kek.size()));
  }
  // The type serves as HKDF info, so one kek yields unrelated wrapping keys for types with
  // different names.
  return hkdf::hkdf_sha256(kek, as_bytes(labels::kEnvelopeHkdfSalt), as_bytes(as_str(type)),
                           aead::kKeyBytes);
}

}  // namespace

error::Result<KeyEnvelope> create_passphrase_envelope(std::string_view passphrase,
                                                      const kdf::KdfParams& params,
                                                      const base::SecretBytes& master_key,
                                                      std::string_view drive_id) {
  // A fresh salt gives the same passphrase a different kek in each envelope. It has to be stored
  // with the parameters, because opening repeats the derivation from both.
  Bytes salt = rng::random_bytes(kdf::kSaltBytes);
  const base::SecretBytes kek = TRY(kdf::derive_key(passphrase, salt, params));
  KeyEnvelope envelope =
      TRY(seal_master(EnvelopeType::kPassphrase, kek.span(), master_key, drive_id));
  envelope.kdf_params = params;
  envelope.salt = std::move(salt);
  return envelope;
}

error::Result<base::SecretBytes> open_passphrase_envelope(const KeyEnvelope& envelope,
                                                          std::string_view passphrase,
                                                          std::string_view drive_id) {
  if (envelope.version != kEnvelopeVersion) {
    return std::unexpected(CryptoError::unsupported_envelope_version(envelope.version));
  }
  // Raw-key envelopes carry neither field, so one passed here by mistake stops before the
  // dereferences below.
  if (!envelope.kdf_params || !envelope.salt) {
    return std::unexpected(CryptoError::missing_kdf_metadata());
  }
  // A wrong passphrase is not noticed at this step: it just derives a different kek, and the
  // failure comes from the tag check in open_master.
  const base::SecretBytes kek =
      TRY(kdf::derive_key(passphrase, *envelope.salt, *envelope.kdf_params));
  return open_master(envelope, EnvelopeType::kPassphrase, kek.span(), drive_id);
}

error::Result<KeyEnvelope> create_raw_key_envelope(EnvelopeType type, const base::SecretBytes& kek,
                                                   const base::SecretBytes& master_key,
                                                   std::string_view drive_id) {
  const base::SecretBytes wrapping_key = TRY(raw_wrapping_key(type, kek));
  return seal_master(type, wrapping_key.span(), master_key, drive_id);
}

error::Result<base::SecretBytes> open_raw_key_envelope(const KeyEnvelope& envelope,
                                                       EnvelopeType type,
                                                       const base::SecretBytes& kek,
                                                       std::string_view drive_id) {
  if (envelope.version != kEnvelopeVersion) {
    return std::unexpected(CryptoError::unsupported_envelope_version(envelope.version));
  }
  const base::SecretBytes wrapping_key = TRY(raw_wrapping_key(type, kek));
  return open_master(envelope, type, wrapping_key.span(), drive_id);
}

error::Result<Bytes> wrap_subkey(ByteView wrapping_key, ByteView subkey, const aad::Aad& aad) {
  // The nonce travels inside the returned bytes, unlike in an envelope, so aead::open_secret_bytes
  // needs just the blob, the wrapping key and an equal Aad.
  aead::Sealed sealed = TRY(aead::seal(wrapping_key, aad, subkey));
  return std::move(sealed).into_bytes();
}

}  // namespace tamblorix::crypto::envelope
