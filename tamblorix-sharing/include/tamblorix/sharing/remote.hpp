#pragma once

// The share envelope: the share's invitation sealed for its recipient and kept on the drive's
// primary provider under "shares/<share id>" from creation until revocation. The invitation
// text is sealed under a fresh envelope key; that key is sealed to the recipient's X25519 key.
//
// upload_envelope waits for the provider with block_on: call it on a blocking thread, never on
// a runtime worker.

#include <cstddef>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sharing/error.hpp"
#include "tamblorix/sharing/invitation.hpp"

namespace tamblorix::sharing::remote {

using base::Bytes;
using base::ByteView;
using contracts::ids::ShareId;
using error::Result;

inline constexpr std::uint16_t kEnvelopeFormat = 1;
inline constexpr std::size_t kMaxEnvelopeBytes = 1'048'576;
inline constexpr std::size_t kEnvelopeKeyBytes = 32;

// The associated data of both seals of an envelope: the envelope label and the share.
[[nodiscard]] crypto::aad::Aad envelope_aad(const ShareId& share);

// The compact JSON object {"format", "shareId", "wrappedEnvelopeKey", "sealedInvitation"}.
// Invalid "envelope_share_mismatch" for an invitation of another share; Crypto when a seal
// fails (a recipient key that is not 32 bytes); TooLarge past 1,048,576 bytes. The envelope key
// is wiped whatever happens.
[[nodiscard]] Result<Bytes> seal_envelope_object(ByteView recipient_public, const ShareId& share,
                                                 const invitation::Invitation& invitation);

// Creates the envelope object, never replacing one: an object already under the key fails with
// Provider "conflict". TooLarge before any request past 1,048,576 bytes; any provider failure
// is Provider with its kind's name.
[[nodiscard]] Result<void> upload_envelope(provider_api::StorageProvider& provider,
                                           const ShareId& share, ByteView envelope);

}  // namespace tamblorix::sharing::remote
