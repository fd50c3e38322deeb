#pragma once

// Sealing a secret so that only the holder of one X25519 secret key can open it: a fresh
// ephemeral key agrees with the recipient's public key, the agreement gives a one-time key
// (bound to the caller's context and to both public keys), and the secret is sealed under it
// with the caller's Aad. Used to hand drive and share keys to another device or recipient.

#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::recipient {

// The fields keep whatever length they were read with (from JSON, say); opening checks them.
struct RecipientSealed {
  Bytes ephemeral_public;  // 32 bytes: X25519 public key of the one-time sender key
  Bytes nonce;             // 24 bytes
  Bytes ciphertext;        // the sealed secret with its 16-byte tag

  friend bool operator==(const RecipientSealed&, const RecipientSealed&) = default;
};

// `context` names the purpose (pairing, sharing) and must be the same when opening. A
// recipient key that is not 32 bytes fails with InvalidKeyLength, a low-order one with
// KeyDerivationFailed (agree::kSmallOrderPeer); nothing is produced then.
[[nodiscard]] error::Result<RecipientSealed> wrap_for_recipient(ByteView recipient_public,
                                                                ByteView context,
                                                                const aad::Aad& aad,
                                                                const base::SecretBytes& secret);

// The inverse. An ephemeral key that is not 32 bytes fails with InvalidKeyLength, a nonce that
// is not 24 bytes with InvalidNonceLength, and another recipient, context or Aad, or any
// altered byte, with DecryptionFailed.
[[nodiscard]] error::Result<base::SecretBytes> open_as_recipient(const agree::X25519KeyPair& own,
                                                                   ByteView context,
                                                                   const aad::Aad& aad,
                                                                   const RecipientSealed& sealed);

}  // namespace tamblorix::crypto::recipient
