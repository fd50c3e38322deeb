// The share envelope: sealing it for the recipient and creating it on the provider.
#include "tamblorix/sharing/remote.hpp"

#include <nlohmann/json.hpp>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/recipient_json.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sharing/labels.hpp"

namespace tamblorix::sharing::remote {
using error::ShareError;

// Used both for sealing the invitation and for wrapping the envelope key, so neither part opens
// when placed in the envelope of another share.
crypto::aad::Aad envelope_aad(const ShareId& share) {
  return crypto::aad::Aad(labels::kShareEnvelope).field("share", share.to_string());
}

// Works in two layers: a fresh random key seals the invitation text, then that key is wrapped for
// the recipient's public key. The result is the bytes of a JSON object holding both.
Result<Bytes> seal_envelope_object(ByteView recipient_public, const ShareId& share,
                                   const invitation::Invitation& invitation) {
  // The AAD and the shareId member come from `share`, the sealed text from the invitation; without
  // this check the outside and the inside could name different shares.
  if (invitation.share_id != share) {
    return std::unexpected(ShareError::invalid("envelope_share_mismatch"));
  }
  const std::string text = TRY(invitation::to_json(invitation));
  // Wiping memory: released, and so wiped, on every return below.
  const base::SecretBytes envelope_key = crypto::rng::random_secret(kEnvelopeKeyBytes);
  const auto aad = envelope_aad(share);
  const auto sealed = TRY(map_error(
      crypto::aead::seal(envelope_key.span(), aad, base::as_bytes(text)), ShareError::crypto()));
  const auto wrapped = TRY(
      map_error(crypto::recipient::wrap_for_recipient(
                    recipient_public, base::as_bytes(labels::kShareEnvelopeKey), aad, envelope_key),
                ShareError::crypto()));
  std::string out;
  try {
    // ordered_json writes members in the order they are set here, where plain json would sort them
    // by name.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["format"] = kEnvelopeFormat;
    object["shareId"] = share.to_string();
    object["wrappedEnvelopeKey"] = crypto::recipient_json::encode(wrapped);
    object["sealedInvitation"] = crypto::b64::encode(sealed.bytes());
    out = object.dump();
  } catch (const nlohmann::json::exception&) {
    // dump() throws on a string that is not valid UTF-8.
    return std::unexpected(ShareError::internal("envelope_encode"));
  }
  // The limit applies to the finished JSON, so the growth from base64 counts too. upload_envelope
  // checks again because it takes any bytes.
  if (out.size() > kMaxEnvelopeBytes) return std::unexpected(ShareError::too_large());
  return Bytes(out.begin(), out.end());
}

Result<void> upload_envelope(provider_api::StorageProvider& provider, const ShareId& share,
                             ByteView envelope) {
  if (envelope.size() > kMaxEnvelopeBytes) return std::unexpected(ShareError::too_large());
  // if_absent asks for creation only, so an envelope already stored for this share is not
  // replaced. The view is copied so that the stream owns its data.
  auto put = base::runtime::block_on(provider.put_object(
      core::keys::share_envelope(share.to_string()),
      provider_api::stream_from_bytes(Bytes(envelope.begin(), envelope.end())), envelope.size(),
      provider_api::PutOptions{.if_absent = true, .expected_hash = std::nullopt}));
  if (!put) return std::unexpected(ShareError::from_provider(put.error()));
  return {};
}

}  // namespace tamblorix::sharing::remote
