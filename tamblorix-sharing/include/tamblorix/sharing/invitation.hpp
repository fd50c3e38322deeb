#pragma once

// Invitations: the signed message by which the owner of a file or folder gives it to one
// recipient. It names the share, the node and the permission, carries the key bundle and the
// share key sealed to the recipient's X25519 key, and is signed with the Ed25519 key of the
// owner's device. It travels as JSON text out of band; the signature covers canonical bytes
// rebuilt from the parsed values, so the text's layout does not matter.
//
// An invitation's own key proves nothing about who sent it: anyone can sign one with a key of
// their own. Acceptance therefore always names the key it expects, either a key of this drive's
// own devices or one whose fingerprint the user confirmed after inspect_invitation.
//
// The functions keep no state and write nothing; they run on the caller's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/recipient.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sharing/bundle.hpp"
#include "tamblorix/sharing/error.hpp"
#include "tamblorix/sharing/store_rows.hpp"

namespace tamblorix::sharing::invitation {

using base::Bytes;
using base::ByteView;
using base::SecretBytes;
using bundle::ShareBundle;
using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::ids::DeviceId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using core::lifecycle::DriveSession;
using crypto::recipient::RecipientSealed;
using crypto::sign::Ed25519PublicKey;
using error::Result;

inline constexpr std::uint16_t kInvitationVersion = 1;
// The longest invitation text read, in bytes; the parser's nesting limit.
inline constexpr std::size_t kMaxInvitationBytes = 1'048'576;
inline constexpr std::size_t kMaxDepth = 16;
inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr std::size_t kMaxRecipientHintBytes = 512;
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kShareKeyBytes = 32;

struct NodeRef {
  NodeId node_id{};
  NodeType node_type = NodeType::kFile;

  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// Fields in the order of the JSON keys (v, shareId, senderDevice, senderSigningPub,
// recipientHint, nodeRef, permission, expiresAt, nonce, wrappedShareKey, message, createdAt,
// bundle, signature). Byte fields keep the length they were read with; the parser checks them.
struct Invitation {
  std::uint16_t v = kInvitationVersion;
  ShareId share_id{};
  std::optional<DeviceId> sender_device{};
  Bytes sender_signing_pub{};
  Bytes recipient_hint{};  // sealed under the owner's sharing key; only the owner opens it
  NodeRef node_ref{};
  SharePermission permission = SharePermission::kViewOnly;
  std::optional<std::int64_t> expires_at{};  // unix seconds; refused from that second on
  Bytes nonce{};                             // identifies the invitation to the replay ledger
  RecipientSealed wrapped_share_key{};
  std::optional<Bytes> message{};  // sealed under the share key
  std::int64_t created_at = 0;
  ShareBundle bundle{};
  Bytes signature{};

  friend bool operator==(const Invitation&, const Invitation&) = default;
};

// What share creation supplies to create_invitation.
struct InvitationRequest {
  ShareId share_id{};
  NodeId node_id{};
  NodeType node_type = NodeType::kFile;
  SharePermission permission = SharePermission::kViewOnly;
  Bytes recipient_public_key{};
  Bytes sealed_recipient_hint{};
  std::optional<Bytes> sealed_message{};
  std::optional<std::int64_t> expires_at{};
  std::int64_t created_at = 0;
  std::optional<DeviceId> sender_device{};
};

// A verified invitation and its opened share key (wiped when released).
struct AcceptedInvitation {
  Invitation invitation;
  ShareId share_id{};
  NodeId node_id{};
  NodeType node_type = NodeType::kFile;
  SharePermission permission = SharePermission::kViewOnly;
  std::optional<DeviceId> sender_device{};
  std::optional<std::int64_t> expires_at{};
  Ed25519PublicKey sender_signing_pub{};
  std::array<std::uint8_t, kNonceBytes> nonce{};
  ShareBundle bundle;
  SecretBytes share_key;
  std::int64_t accepted_at = 0;
};

// What a recipient is shown before accepting: enough to decide, and the sender's key with its
// fingerprint to compare with what the sender reads out of band.
struct InvitationSummary {
  ShareId share_id{};
  NodeType node_type = NodeType::kFile;
  SharePermission permission = SharePermission::kViewOnly;
  std::optional<std::int64_t> expires_at{};
  std::optional<DeviceId> sender_device{};
  Ed25519PublicKey sender_signing_pub{};
  std::string sender_fingerprint;
  std::array<std::uint8_t, kNonceBytes> nonce{};  // what the replay ledger knows it by
};

// --- Making ---

// Refuses a privileged share key, a bundle of another share or node (Invalid
// "bundle_mismatch"), an expiry not after the creation time (Invalid "expiry_in_the_past") and a
// recipient key that sealing refuses (Crypto); then draws the nonce and signs.
[[nodiscard]] Result<Invitation> create_invitation(const DriveSession& session,
                                                   const crypto::sign::Ed25519KeyPair& device_key,
                                                   const SecretBytes& share_key,
                                                   ShareBundle&& bundle,
                                                   InvitationRequest&& request);

// Nonce, ciphertext and tag of the message under the share key (40 bytes more than the
// message). Over 4,096 bytes: Invalid "message_too_long".
[[nodiscard]] Result<Bytes> seal_message(const SecretBytes& share_key, const ShareId& share,
                                         ByteView message);

// The same form under the drive's sharing key. Over 512 bytes: Invalid
// "recipient_hint_too_long"; no sharing key: Corrupt "domain_key".
[[nodiscard]] Result<Bytes> seal_recipient_hint(const DriveSession& session, const ShareId& share,
                                                ByteView hint);

[[nodiscard]] crypto::aad::Aad share_key_context(const ShareId& share, const NodeId& node,
                                                 SharePermission permission);
[[nodiscard]] crypto::aad::Aad message_aad(const ShareId& share);
[[nodiscard]] crypto::aad::Aad recipient_hint_aad(const ShareId& share);

// --- Formats ---

// The bytes the signature covers: length-prefixed items from the signing label to the bundle's
// compact JSON. Internal "bundle_encode" when the bundle does not serialise.
[[nodiscard]] Result<Bytes> canonical_bytes(const Invitation& invitation);

// Compact JSON, keys in field order. Internal "invitation_encode" when writing fails.
[[nodiscard]] Result<std::string> to_json(const Invitation& invitation);

// In this order: over 1,048,576 bytes TooLarge; the hardened parser (depth 16) Invalid "json";
// the JSON form, refusing unknown members in every object, Invalid "decode"; then Invalid
// "version", "nonce_len", "sender_key_len", "signature_len", "bundle_version",
// "bundle_mismatch".
[[nodiscard]] Result<Invitation> parse_invitation(ByteView text);

// --- Receiving ---

// Twenty uppercase hex digits of a labelled BLAKE3 of the key, in five groups of four joined by
// spaces (24 characters).
[[nodiscard]] std::string sender_fingerprint(ByteView signing_public_key);

// Parses and checks the signature against the invitation's own key; nothing else (no expiry,
// no replay, no opening). For showing the recipient what they are asked to accept.
[[nodiscard]] Result<InvitationSummary> inspect_invitation(ByteView text);

// Whether the invitation parses and its share key opens with `own`: whether it was made for
// this device. The opened key is wiped at once; nothing else is checked.
[[nodiscard]] bool opens_for(ByteView text, const crypto::agree::X25519KeyPair& own);

// Parses; compares the expected sender key when one is given (Signature when it differs);
// verifies the signature (Signature); refuses from expiresAt on (Expired), a nonce the ledger
// has seen for the share (Replayed, or the ledger's error) and a share key that does not open
// with `own` (Crypto). Records nothing.
[[nodiscard]] Result<AcceptedInvitation> verify_and_accept(
    ByteView text, const crypto::agree::X25519KeyPair& own,
    const std::optional<Ed25519PublicKey>& expected_sender, store_rows::NonceLedger& ledger,
    std::int64_t now);

}  // namespace tamblorix::sharing::invitation
