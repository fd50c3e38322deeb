/*
 * Encrypts a secret to a recipient's X25519 public key and opens it again with the recipient's key
 * pair. Each wrap generates an ephemeral pair, derives a one-time key from the Diffie-Hellman
 * result and seals the secret under it. The ephemeral public key travels with the nonce and
 * ciphertext so that the recipient can derive the same key. Both sides must supply the same
 * context, which enters the key, and the same associated data, which the AEAD authenticates.
 */
#include "tamblorix/crypto/recipient.hpp"

#include <algorithm>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"

namespace tamblorix::crypto::recipient {
namespace {

using error::CryptoError;

// Both public keys enter the key derivation, so a sealed value re-addressed to another
// recipient or carrying a swapped ephemeral key derives another key and does not open.
error::Result<base::SecretBytes> one_time_key(const base::SecretBytes& shared, ByteView context,
                                                ByteView ephemeral_public,
                                                ByteView recipient_public) {
  // The order is part of the format: wrapping and opening must both put the ephemeral key first,
  // or they derive different keys.
  Bytes extra;
  extra.reserve(ephemeral_public.size() + recipient_public.size());
  extra.insert(extra.end(), ephemeral_public.begin(), ephemeral_public.end());
  extra.insert(extra.end(), recipient_public.begin(), recipient_public.end());
  return agree::derive_shared_key(shared, context, extra);
}

}  // namespace

error::Result<RecipientSealed> wrap_for_recipient(ByteView recipient_public, ByteView context,
                                                  const aad::Aad& aad,
                                                  const base::SecretBytes& secret) {
  // Declared outside the block because both values are still needed after the ephemeral pair is
  // gone.
  agree::X25519PublicKey ephemeral_public;
  base::SecretBytes shared;
  {
    // The ephemeral secret lives only in this scope and is wiped when it ends.
    const auto ephemeral = agree::X25519KeyPair::generate();
    shared = TRY(ephemeral.diffie_hellman(recipient_public));
    ephemeral_public = ephemeral.public_bytes();
  }
  const base::SecretBytes key =
      TRY(one_time_key(shared, context, ephemeral_public, recipient_public));
  aead::Sealed sealed = TRY(aead::seal(key.span(), aad, secret.span()));
  const ByteView ciphertext = sealed.ciphertext();
  return RecipientSealed{
      .ephemeral_public = Bytes(ephemeral_public.begin(), ephemeral_public.end()),
      .nonce = Bytes(sealed.nonce().begin(), sealed.nonce().end()),
      .ciphertext = Bytes(ciphertext.begin(), ciphertext.end()),
  };
}

error::Result<base::SecretBytes> open_as_recipient(const agree::X25519KeyPair& own,
                                                     ByteView context, const aad::Aad& aad,
                                                     const RecipientSealed& sealed) {
  const base::SecretBytes shared = TRY(own.diffie_hellman(sealed.ephemeral_public));
  // RecipientSealed does not name its recipient, so the public key comes from the own pair; it
  // must match byte for byte the recipient_public used when wrapping.
  const agree::X25519PublicKey own_public = own.public_bytes();
  const base::SecretBytes key =
      TRY(one_time_key(shared, context, sealed.ephemeral_public, own_public));
  // Must precede the copy, which takes its length from the incoming field and does not check the
  // room in nonce.
  if (sealed.nonce.size() != aead::kNonceBytes) {
    return std::unexpected(
        CryptoError::invalid_nonce_length(aead::kNonceBytes, sealed.nonce.size()));
  }
  aead::Nonce nonce;
  std::copy(sealed.nonce.begin(), sealed.nonce.end(), nonce.begin());
  return aead::open_secret(key.span(), aad, aead::Sealed::from_parts(nonce, sealed.ciphertext));
}

}  // namespace tamblorix::crypto::recipient
