#pragma once

// Accepting an invitation on the recipient's drive: verify it against the sender key the drive
// expects, then record the share and its "accepted" event in one catalogue transaction, so that
// no share is ever active without its ledger entry.
//
// A recipient's drive does not hold the shared node; acceptance then adds a shared mount under
// the root with the invitation's node id, named as the owner named the node when the bundle
// lets that name be opened, else "Shared item". On a drive that holds the node (the owner's
// own, or another device of the owner's drive) the existing row is activated instead. A revoked
// or expired share is never revived by an old invitation.

#include <cstdint>
#include <optional>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sharing/error.hpp"
#include "tamblorix/sharing/store_rows.hpp"

namespace tamblorix::sharing::accept {

using contracts::ids::DeviceId;
using crypto::sign::Ed25519PublicKey;
using error::Result;

// The name a placeholder gets when the owner's name cannot be opened.
inline constexpr std::string_view kPlaceholderName = "Shared item";

// The signing keys of this drive's own devices, as its device records hold them. An
// implementation should give no key for a revoked device.
class DeviceKeys {
 public:
  virtual ~DeviceKeys() = default;
  [[nodiscard]] virtual Result<std::optional<Ed25519PublicKey>> signing_key(
      const DeviceId& device) = 0;
};

struct AcceptRequest {
  base::ByteView invitation_text;
  // The sender key the user confirmed after comparing its fingerprint; none when not asked.
  std::optional<Ed25519PublicKey> confirmed_sender{};
  // This device: the actor of the "accepted" event.
  std::optional<DeviceId> actor{};
  std::int64_t now = 0;
};

// The key an invitation must be signed with: the key of its senderDevice when that is one of
// this drive's devices (a confirmed key that differs is Signature), else the confirmed key.
// Neither: Invalid "sender_unconfirmed".
[[nodiscard]] Result<Ed25519PublicKey> expected_sender(
    const std::optional<DeviceId>& sender_device, const std::optional<Ed25519PublicKey>& confirmed,
    DeviceKeys& devices);

// verify_and_accept with the expected sender, the catalogue's replay ledger and `own`; then, in
// one transaction: a revoked share is Invalid "share_revoked" and an expired one Expired, an
// existing row of this drive is activated, a missing one inserted (after its placeholder node
// when the drive lacks the node), and the acceptance recorded (Replayed for a nonce already
// recorded). Every failure leaves the catalogue as it was. Returns the share's row as stored.
[[nodiscard]] Result<store_rows::ShareRow> accept_and_record(
    core::db::Db& db, const core::lifecycle::DriveSession& session,
    const crypto::agree::X25519KeyPair& own, DeviceKeys& devices, const AcceptRequest& request);

}  // namespace tamblorix::sharing::accept
