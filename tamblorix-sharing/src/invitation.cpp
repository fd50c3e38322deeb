// Invitations: making and signing, the canonical signed bytes, the JSON form in both directions,
// and the checks of the receiving side.
#include "tamblorix/sharing/invitation.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "json_record.hpp"
#include "prefixed.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/recipient_json.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/sharing/keys.hpp"
#include "tamblorix/sharing/labels.hpp"

namespace tamblorix::sharing::invitation {
namespace {

using error::ShareError;
using json_record::Record;
using nlohmann::json;
using nlohmann::ordered_json;
using prefixed::put_i64;
using prefixed::put_item;

// Must agree with the keys that to_json writes and decode reads.
constexpr std::string_view kInvitationMembers[] = {
    "v",          "shareId",   "senderDevice", "senderSigningPub", "recipientHint", "nodeRef",
    "permission", "expiresAt", "nonce",        "wrappedShareKey",  "message",       "createdAt",
    "bundle",     "signature"};
constexpr std::string_view kNodeRefMembers[] = {"nodeId", "nodeType"};
constexpr std::string_view kSealedMembers[] = {"ephemeral_public", "nonce", "ciphertext"};

// Wrapping in create_invitation and opening in opens_for and verify_and_accept must use this same
// label, or the share key cannot be opened.
ByteView context_label() { return base::as_bytes(labels::kShareKeyContext); }

// Nonce, ciphertext and tag of `plaintext` under `key`.
Result<Bytes> seal_under(ByteView key, const crypto::aad::Aad& aad, ByteView plaintext) {
  // The cause of a sealing failure is replaced by the general crypto error, so callers see one
  // kind whatever went wrong.
  auto sealed = TRY(map_error(crypto::aead::seal(key, aad, plaintext), ShareError::crypto()));
  return std::move(sealed).into_bytes();
}

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The member names here are in snake case, unlike the rest of the invitation, and correspond to
// what recipient_json::encode writes for this object.
Result<RecipientSealed> read_sealed(json_record::Slot slot) {
  const Record r = TRY(Record::of(*TRY(std::move(slot)), kSealedMembers));
  RecipientSealed out;
  out.ephemeral_public = TRY(json_record::read_bytes(r.required("ephemeral_public")));
  out.nonce = TRY(json_record::read_bytes(r.required("nonce")));
  out.ciphertext = TRY(json_record::read_bytes(r.required("ciphertext")));
  return out;
}

// Builds the struct from the JSON without judging it: version, lengths and the match between
// bundle and invitation are left to parse_invitation, which is why other code goes through that
// function.
Result<Invitation> decode(const json& value) {
  using namespace json_record;
  const Record r = TRY(Record::of(value, kInvitationMembers));
  Invitation out;
  // The bound keeps the cast from changing the value: a version of 65537 is refused rather than
  // read as 1.
  out.v = static_cast<std::uint16_t>(
      TRY(read_uint(r.required("v"), std::numeric_limits<std::uint16_t>::max())));
  out.share_id = TRY(read_id<ShareId>(r.required("shareId")));
  out.sender_device = TRY(read_optional_id<DeviceId>(r.optional("senderDevice")));
  out.sender_signing_pub = TRY(read_bytes(r.required("senderSigningPub")));
  out.recipient_hint = TRY(read_bytes(r.required("recipientHint")));
  const Record node_ref = TRY(Record::of(*TRY(r.required("nodeRef")), kNodeRefMembers));
  out.node_ref.node_id = TRY(read_id<NodeId>(node_ref.required("nodeId")));
  out.node_ref.node_type = TRY(read_enum<NodeType>(node_ref.required("nodeType")));
  out.permission = TRY(read_enum<SharePermission>(r.required("permission")));
  // With no expiry the field stays empty, which verify_and_accept takes as a share that does not
  // expire.
  if (const json* expires = r.optional("expiresAt")) out.expires_at = TRY(read_int(expires));
  out.nonce = TRY(read_bytes(r.required("nonce")));
  out.wrapped_share_key = TRY(read_sealed(r.required("wrappedShareKey")));
  // Unlike senderDevice and expiresAt, the message member must be there, null when none.
  const json* message = TRY(r.required("message"));
  if (!message->is_null()) out.message = TRY(read_bytes(message));
  out.created_at = TRY(read_int(r.required("createdAt")));
  out.bundle = TRY(bundle::from_json(*TRY(r.required("bundle"))));
  out.signature = TRY(read_bytes(r.required("signature")));
  return out;
}

// The signed bytes are rebuilt from the decoded fields, not taken from the received text, so
// spacing or member order in the JSON has no effect. The key used is the one inside the
// invitation, so success proves only that its holder signed; who that is must be settled by
// comparing the key.
Result<void> check_signature(const Invitation& invitation) {
  const Bytes message = TRY(canonical_bytes(invitation));
  if (!crypto::sign::ed25519_verify(invitation.sender_signing_pub, message, invitation.signature)) {
    return std::unexpected(ShareError::signature());
  }
  return {};
}

// Shorter input is padded with zeros and longer input is cut. Callers pass values whose exact
// lengths parse_invitation has already checked, so neither happens to them.
template <std::size_t N>
std::array<std::uint8_t, N> to_array(ByteView bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

}  // namespace

// Binds the wrapped share key to share, node and permission. If the permission in an invitation is
// changed, the context differs and the key no longer opens. Field names and order are part of the
// bound data, so both sides must keep them.
crypto::aad::Aad share_key_context(const ShareId& share, const NodeId& node,
                                   SharePermission permission) {
  return crypto::aad::Aad(labels::kShareKey)
      .field("share", share.to_string())
      .field("node", node.to_string())
      .field("permission", contracts::enums::as_str(permission));
}

// Message and recipient hint use different labels, so a sealed value of one sort cannot be opened
// as the other.
crypto::aad::Aad message_aad(const ShareId& share) {
  return crypto::aad::Aad(labels::kShareMessage).field("share", share.to_string());
}

crypto::aad::Aad recipient_hint_aad(const ShareId& share) {
  return crypto::aad::Aad(labels::kRecipientHint).field("share", share.to_string());
}

// The limit applies to the plain text before sealing, and a message of exactly kMaxMessageBytes is
// accepted. The result goes into the request's sealed_message.
Result<Bytes> seal_message(const SecretBytes& share_key, const ShareId& share, ByteView message) {
  if (message.size() > kMaxMessageBytes) {
    return std::unexpected(ShareError::invalid("message_too_long"));
  }
  return seal_under(share_key.span(), message_aad(share), message);
}

// Sealed under the drive's own sharing key rather than the share key, so the recipient, who
// receives only the share key, cannot read the hint that travels in the invitation.
Result<Bytes> seal_recipient_hint(const DriveSession& session, const ShareId& share,
                                  ByteView hint) {
  if (hint.size() > kMaxRecipientHintBytes) {
    return std::unexpected(ShareError::invalid("recipient_hint_too_long"));
  }
  auto key = session.keyring().domain(crypto::hierarchy::kSharing);
  if (!key) return std::unexpected(ShareError::corrupt("domain_key"));
  return seal_under(key->get().span(), recipient_hint_aad(share), hint);
}

// Checks the inputs, wraps the share key for the recipient, fills in every field but the
// signature, and signs last. Message and hint arrive already sealed and are moved in unchanged, as
// is the bundle.
Result<Invitation> create_invitation(const DriveSession& session,
                                     const crypto::sign::Ed25519KeyPair& device_key,
                                     const SecretBytes& share_key, ShareBundle&& bundle,
                                     InvitationRequest&& request) {
  // Comes before any wrapping, so a key that the session counts as privileged is never sealed for
  // someone else.
  TRY(keys::refuse_privileged_key(session, share_key));
  // The recipient's parse_invitation makes the same comparison, so a mismatch is caught here
  // instead of producing an invitation that no one can accept.
  if (bundle.share_id != request.share_id || bundle.root_node_id != request.node_id) {
    return std::unexpected(ShareError::invalid("bundle_mismatch"));
  }
  // The expiry must lie strictly after creation: with created_at 1000, an expiry of 1000 is
  // refused and 1001 is accepted.
  if (request.expires_at && *request.expires_at <= request.created_at) {
    return std::unexpected(ShareError::invalid("expiry_in_the_past"));
  }
  // The context uses the same share, node and permission that are stored in the invitation below,
  // from which the recipient rebuilds it.
  auto wrapped = TRY(map_error(
      crypto::recipient::wrap_for_recipient(
          request.recipient_public_key, context_label(),
          share_key_context(request.share_id, request.node_id, request.permission), share_key),
      ShareError::crypto()));
  const auto& signing_pub = device_key.public_bytes();
  // The random nonce is what the recipient's ledger remembers, so two invitations to the same
  // share count as separate ones.
  Invitation out{.v = kInvitationVersion,
                 .share_id = request.share_id,
                 .sender_device = request.sender_device,
                 .sender_signing_pub = Bytes(signing_pub.begin(), signing_pub.end()),
                 .recipient_hint = std::move(request.sealed_recipient_hint),
                 .node_ref = {.node_id = request.node_id, .node_type = request.node_type},
                 .permission = request.permission,
                 .expires_at = request.expires_at,
                 .nonce = crypto::rng::random_bytes(kNonceBytes),
                 .wrapped_share_key = std::move(wrapped),
                 .message = std::move(request.sealed_message),
                 .created_at = request.created_at,
                 .bundle = std::move(bundle),
                 .signature = {}};
  // Signing must follow the filling of all other fields, since a later change to any of them would
  // invalidate the signature. The signature itself is not part of the canonical bytes.
  const auto signature = device_key.sign(TRY(canonical_bytes(out)));
  out.signature.assign(signature.begin(), signature.end());
  return out;
}

// Defines what the signature covers. Signer and verifier both call this, so the order and encoding
// of the items are a fixed format: any change makes existing signatures fail. Optional fields
// contribute an empty item rather than none, which keeps every later item in its position.
Result<Bytes> canonical_bytes(const Invitation& inv) {
  const std::string bundle_text = TRY(bundle::to_json(inv.bundle));
  Bytes out;
  // Only an estimate to avoid repeated growth: the bundle dominates the size, and the buffer still
  // grows if the other items need more than 512 bytes.
  out.reserve(bundle_text.size() + 512);
  put_item(out, labels::kInvitationSigning);
  // The version goes in high byte first, so 258 becomes the bytes 1 and 2 on every platform.
  put_item(out, Bytes{static_cast<std::uint8_t>(inv.v >> 8), static_cast<std::uint8_t>(inv.v)});
  put_item(out, inv.share_id.to_string());
  put_item(out, inv.sender_device ? inv.sender_device->to_string() : std::string());
  put_item(out, inv.sender_signing_pub);
  put_item(out, inv.recipient_hint);
  put_item(out, inv.node_ref.node_id.to_string());
  put_item(out, contracts::enums::as_str(inv.node_ref.node_type));
  put_item(out, contracts::enums::as_str(inv.permission));
  // Without an expiry the item is empty, while an expiry of 0 still puts its encoded bytes, so the
  // two do not sign alike.
  Bytes expires;
  if (inv.expires_at) put_i64(expires, *inv.expires_at);
  put_item(out, expires);
  put_item(out, inv.nonce);
  put_item(out, inv.wrapped_share_key.ephemeral_public);
  put_item(out, inv.wrapped_share_key.nonce);
  put_item(out, inv.wrapped_share_key.ciphertext);
  // An absent message and an empty one sign alike: neither carries a note.
  put_item(out, inv.message ? ByteView(*inv.message) : ByteView());
  Bytes created;
  put_i64(created, inv.created_at);
  put_item(out, created);
  // The bundle is signed as its JSON text, which the recipient produces again from the decoded
  // bundle. Decoding and encoding must therefore reproduce the same text.
  put_item(out, bundle_text);
  return out;
}

// Unlike the bundle's text, this outer text is not itself signed, so its layout does not affect
// the signature.
Result<std::string> to_json(const Invitation& inv) {
  try {
    ordered_json out = ordered_json::object();
    out["v"] = inv.v;
    out["shareId"] = inv.share_id.to_string();
    out["senderDevice"] =
        inv.sender_device ? ordered_json(inv.sender_device->to_string()) : ordered_json(nullptr);
    out["senderSigningPub"] = crypto::b64::encode(inv.sender_signing_pub);
    out["recipientHint"] = crypto::b64::encode(inv.recipient_hint);
    // The JSON library reads a braced list of pairs with string first elements as an object, so
    // this yields two members and not an array.
    out["nodeRef"] = {{"nodeId", inv.node_ref.node_id.to_string()},
                      {"nodeType", contracts::enums::as_str(inv.node_ref.node_type)}};
    out["permission"] = contracts::enums::as_str(inv.permission);
    out["expiresAt"] = or_null(inv.expires_at);
    out["nonce"] = crypto::b64::encode(inv.nonce);
    out["wrappedShareKey"] = crypto::recipient_json::encode(inv.wrapped_share_key);
    out["message"] =
        inv.message ? ordered_json(crypto::b64::encode(*inv.message)) : ordered_json(nullptr);
    out["createdAt"] = inv.created_at;
    out["bundle"] = bundle::to_json_value(inv.bundle);
    out["signature"] = crypto::b64::encode(inv.signature);
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ShareError::internal("invitation_encode"));
  }
}

// Both the entry point for received text and the place where its structure is enforced. It does
// not check the signature or the expiry, so its result is still only a claim by whoever wrote the
// text.
Result<Invitation> parse_invitation(ByteView text) {
  // Tested before parsing, so oversized text costs no parsing work and is reported as too large
  // rather than as invalid JSON.
  if (text.size() > kMaxInvitationBytes) return std::unexpected(ShareError::too_large());
  // The depth limit bounds nesting, and any parser failure is reported as the same "json" error.
  const auto value =
      TRY(map_error(crypto::jsonguard::parse_hardened(
                        text, {.max_bytes = kMaxInvitationBytes, .max_depth = kMaxDepth}),
                    ShareError::invalid("json")));
  Invitation out = TRY(decode(value));
  if (out.v != kInvitationVersion) return std::unexpected(ShareError::invalid("version"));
  // The exact lengths checked here are what later let to_array copy nonce and key without padding
  // or cutting.
  if (out.nonce.size() != kNonceBytes) return std::unexpected(ShareError::invalid("nonce_len"));
  if (out.sender_signing_pub.size() != crypto::sign::kPublicKeyBytes) {
    return std::unexpected(ShareError::invalid("sender_key_len"));
  }
  if (out.signature.size() != crypto::sign::kSignatureBytes) {
    return std::unexpected(ShareError::invalid("signature_len"));
  }
  if (out.bundle.version != bundle::kBundleVersion) {
    return std::unexpected(ShareError::invalid("bundle_version"));
  }
  // The share and root node appear both in the invitation and in its bundle. Requiring them to
  // agree means later code can use either copy.
  if (out.bundle.share_id != out.share_id || out.bundle.root_node_id != out.node_ref.node_id) {
    return std::unexpected(ShareError::invalid("bundle_mismatch"));
  }
  return out;
}

// Shortens a key to something people can compare. The first ten digest bytes become twenty hex
// digits in groups of four, 24 characters with the spaces: bytes 1A 2B 3C 4D start the text "1A2B
// 3C4D".
std::string sender_fingerprint(ByteView signing_public_key) {
  // The label goes before the key so that this digest differs from a plain hash of the same key
  // made elsewhere.
  Bytes input(labels::kSenderFingerprint.begin(), labels::kSenderFingerprint.end());
  input.insert(input.end(), signing_public_key.begin(), signing_public_key.end());
  const auto digest = crypto::blake3::blake3_hash(input);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < 10; ++i) {
    // A space precedes bytes 2, 4, 6 and 8, so there is none at the start or the end.
    if (i > 0 && i % 2 == 0) out.push_back(' ');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// Gives details to show before acceptance. The signature is checked, so the fields belong to the
// key shown, but expiry and replay are not, and the share key stays closed; an invitation that
// passes here can still be refused by verify_and_accept.
Result<InvitationSummary> inspect_invitation(ByteView text) {
  const Invitation inv = TRY(parse_invitation(text));
  TRY(check_signature(inv));
  return InvitationSummary{
      .share_id = inv.share_id,
      .node_type = inv.node_ref.node_type,
      .permission = inv.permission,
      .expires_at = inv.expires_at,
      .sender_device = inv.sender_device,
      .sender_signing_pub = to_array<crypto::sign::kPublicKeyBytes>(inv.sender_signing_pub),
      .sender_fingerprint = sender_fingerprint(inv.sender_signing_pub),
      .nonce = to_array<kNonceBytes>(inv.nonce)};
}

// Tells whether this key pair can open the wrapped share key and nothing more: signature, expiry
// and earlier use are not considered. Text that does not parse gives false rather than an error.
bool opens_for(ByteView text, const crypto::agree::X25519KeyPair& own) {
  const auto inv = parse_invitation(text);
  if (!inv) return false;
  // The opened key, if any, is wiped as it goes out of scope.
  return crypto::recipient::open_as_recipient(
             own, context_label(),
             share_key_context(inv->share_id, inv->node_ref.node_id, inv->permission),
             inv->wrapped_share_key)
      .has_value();
}

// Performs the recipient's checks and opens the share key, but writes nothing: the ledger is only
// asked, and the caller must record the nonce afterwards, as record does in accept.cpp. Until that
// is done, the same text passes again.
Result<AcceptedInvitation> verify_and_accept(ByteView text, const crypto::agree::X25519KeyPair& own,
                                             const std::optional<Ed25519PublicKey>& expected_sender,
                                             store_rows::NonceLedger& ledger, std::int64_t now) {
  Invitation inv = TRY(parse_invitation(text));
  // Without an expected sender this comparison is skipped and only self-consistency is proved.
  // accept_and_record always passes a key.
  if (expected_sender && !std::ranges::equal(*expected_sender, inv.sender_signing_pub)) {
    return std::unexpected(ShareError::signature());
  }
  TRY(check_signature(inv));
  // The expiry moment itself counts as expired: with expires_at 1000, a now of 999 passes and 1000
  // does not.
  if (inv.expires_at && now >= *inv.expires_at) return std::unexpected(ShareError::expired());
  // The nonce is looked up together with the share id, and before the recipient's private key is
  // used at all.
  if (TRY(ledger.seen(inv.share_id, inv.nonce))) return std::unexpected(ShareError::replayed());
  auto share_key =
      TRY(map_error(crypto::recipient::open_as_recipient(
                        own, context_label(),
                        share_key_context(inv.share_id, inv.node_ref.node_id, inv.permission),
                        inv.wrapped_share_key),
                    ShareError::crypto()));
  // Every key of the bundle is wrapped under a 32-byte key; anything else is not a share key.
  if (share_key.size() != kShareKeyBytes) return std::unexpected(ShareError::crypto());
  // The bundle is copied and the invitation left empty at first, because the fields here are still
  // read from inv. Moving inv earlier would leave them to be read from a moved-from object.
  AcceptedInvitation out{
      .invitation = {},
      .share_id = inv.share_id,
      .node_id = inv.node_ref.node_id,
      .node_type = inv.node_ref.node_type,
      .permission = inv.permission,
      .sender_device = inv.sender_device,
      .expires_at = inv.expires_at,
      .sender_signing_pub = to_array<crypto::sign::kPublicKeyBytes>(inv.sender_signing_pub),
      .nonce = to_array<kNonceBytes>(inv.nonce),
      .bundle = inv.bundle,
      .share_key = std::move(share_key),
      .accepted_at = now};
  out.invitation = std::move(inv);
  return out;
}

}  // namespace tamblorix::sharing::invitation
