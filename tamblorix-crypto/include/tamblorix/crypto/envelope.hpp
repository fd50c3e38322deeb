#pragma once

// Key envelopes: a drive's master key is stored only wrapped, one envelope per way of unlocking.
// A passphrase envelope wraps it under an Argon2id key of the passphrase; a raw-key envelope
// under a key derived from another 32-byte key (recovery packages). The associated data names
// the envelope type, the drive and version 1, so an envelope opens only for its own drive and
// cannot pass for an envelope of another type.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::crypto::envelope {

// Stored as key_envelopes.envelope_type and bound into the associated data.
enum class EnvelopeType : std::uint8_t {
  kPassphrase,
  kOsKeystore,
  kRecoveryPackage,
  kTrustedDevice,
  kRecipientShare,
  kBackup,
};

}  // namespace tamblorix::crypto::envelope

// Texts for contracts::enums::as_str / from_str.
template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::crypto::envelope::EnvelopeType> {
  static constexpr std::string_view kName = "EnvelopeType";
  static constexpr std::array<std::string_view, 6> kTexts = {"passphrase",       "os_keystore",
                                                             "recovery_package", "trusted_device",
                                                             "recipient_share",  "backup"};
};

namespace tamblorix::crypto::envelope {

inline constexpr std::uint16_t kEnvelopeVersion = 1;

// One key_envelopes row. Nonce and wrapped key are kept apart, as the row keeps them; their
// lengths are checked when the envelope is opened, not here.
struct KeyEnvelope {
  EnvelopeType type = EnvelopeType::kPassphrase;
  std::uint16_t version = kEnvelopeVersion;
  std::optional<kdf::KdfParams> kdf_params;  // passphrase envelopes only
  std::optional<Bytes> salt;                 // passphrase envelopes only; 32 random bytes
  Bytes nonce;                               // 24 bytes
  Bytes wrapped_key;                         // the sealed master key with its tag

  friend bool operator==(const KeyEnvelope&, const KeyEnvelope&) = default;
};

// Wraps the master key under derive_key(passphrase, fresh 32-byte salt, params). Fails as
// derive_key does. The passphrase stays the caller's to wipe.
[[nodiscard]] error::Result<KeyEnvelope> create_passphrase_envelope(
    std::string_view passphrase, const kdf::KdfParams& params, const base::SecretBytes& master_key,
    std::string_view drive_id);

// The master key. Checks, in this order and the first two before any derivation:
// UnsupportedEnvelopeVersion unless version 1; MissingKdfMetadata without params or salt;
// derive_key's failures; InvalidNonceLength unless the nonce is 24 bytes; DecryptionFailed for
// a wrong passphrase, another drive or any altered byte. The associated data always names the
// passphrase type, whatever type the row claims.
[[nodiscard]] error::Result<base::SecretBytes> open_passphrase_envelope(const KeyEnvelope& envelope,
                                                                        std::string_view passphrase,
                                                                        std::string_view drive_id);

// Wraps the master key under HKDF-SHA256(kek, envelope salt, type text): each type has its own
// wrapping key even under one key-encryption key. A kek that is not 32 bytes fails with
// InvalidKeyLength. open_raw_key_envelope reverses it.
[[nodiscard]] error::Result<KeyEnvelope> create_raw_key_envelope(
    EnvelopeType type, const base::SecretBytes& kek, const base::SecretBytes& master_key,
    std::string_view drive_id);

// The master key of a raw-key envelope of `type` made under `kek` for `drive_id`. Fails with
// UnsupportedEnvelopeVersion unless version 1, InvalidKeyLength for a kek that is not 32 bytes,
// InvalidNonceLength, and DecryptionFailed for another kek, type or drive, or any altered byte.
// The envelope's own type field is not trusted: the associated data names `type`.
[[nodiscard]] error::Result<base::SecretBytes> open_raw_key_envelope(const KeyEnvelope& envelope,
                                                                     EnvelopeType type,
                                                                     const base::SecretBytes& kek,
                                                                     std::string_view drive_id);

// The byte form (fresh 24-byte nonce, ciphertext, tag: 72 bytes for a 32-byte subkey) of the
// subkey sealed under the wrapping key with the caller's associated data. Reverse it with
// aead::open_secret_bytes and the same associated data.
[[nodiscard]] error::Result<Bytes> wrap_subkey(ByteView wrapping_key, ByteView subkey,
                                               const aad::Aad& aad);

}  // namespace tamblorix::crypto::envelope
