// Acceptance on the recipient's drive: the sender key it expects, the checks of the invitation,
// then the share row (with its placeholder node where needed) and the acceptance event in one
// transaction.
#include "tamblorix/sharing/accept.hpp"

#include <string>

#include "db_result.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sharing/invitation.hpp"
#include "tamblorix/sharing/keys.hpp"

namespace tamblorix::sharing::accept {
namespace {

using contracts::enums::NodeType;
using contracts::enums::ShareStatus;
using contracts::enums::ShareType;
using error::ShareError;
using invitation::AcceptedInvitation;

// The shared node's name as its owner sealed it, when the bundle carries the node and its key
// and name open; a name the tree would refuse is not taken either.
std::optional<std::string> owner_name(const AcceptedInvitation& accepted) {
  // The first bundle entry with the invitation's node id decides the outcome. If its key or name
  // does not open, or the name fails validation, the search ends with nullopt, and add_placeholder
  // falls back to kPlaceholderName instead of failing the acceptance.
  for (const auto& node : accepted.bundle.nodes) {
    if (node.node_id != accepted.node_id) continue;
    // The additional data names the share and the node, so a metadata key wrapped for another node
    // or under another share does not open here, even with the right share key.
    auto node_key = crypto::aead::open_secret_bytes(
        accepted.share_key.span(),
        keys::aad(bundle::KeyBinding::kShareChild, accepted.share_id, node.node_id, std::nullopt),
        node.wrapped_metadata_key);
    if (!node_key) return std::nullopt;
    // The drive id comes from the bundle, because the owner sealed this name in the owner's drive.
    // The recipient's own drive id would make the opening fail.
    auto name = core::nodes::open_name_with(*node_key, accepted.bundle.drive_id, node.node_id,
                                            node.name_sealed);
    if (!name || !core::nodes::validate_name(*name)) return std::nullopt;
    return std::move(name).value();
  }
  return std::nullopt;
}

// A shared mount under the root standing for the shared node, so the share row can refer to it.
Result<void> add_placeholder(core::db::Db& db, const core::lifecycle::DriveSession& session,
                             const AcceptedInvitation& accepted, std::int64_t now) {
  const auto& keyring = session.keyring();
  const auto root = TRY(from_core(core::db::root_node_id(db, session.drive_id())));
  const std::string name = owner_name(accepted).value_or(std::string(kPlaceholderName));
  // The placeholder gets a fresh metadata key from the recipient's keyring, so reading its name
  // later depends on this drive's keys and not on the share key.
  auto key =
      TRY(map_error(keyring.new_node_key(accepted.node_id.to_string()), ShareError::crypto()));
  // The name is sealed again, this time bound to the recipient's drive id, since the row is stored
  // in that drive.
  auto sealed = TRY(
      from_core(core::nodes::seal_name_with(key.key, session.drive_id(), accepted.node_id, name)));
  // The plain key is needed only for sealing the name, so it is cleared at once; the row below
  // takes just the wrapped form.
  key.key.clear();
  const auto token = TRY(from_core(core::nodes::search_token(keyring, name)));
  const core::db::NodeRow row{.id = accepted.node_id,
                              .drive_id = session.drive_id(),
                              .parent_id = root,
                              .node_type = NodeType::kSharedMount,
                              .name_encrypted = std::move(sealed),
                              .name_search_token = base::Bytes(token.begin(), token.end()),
                              .created_at = now,
                              .updated_at = now,
                              .metadata_key_wrapped = std::move(key.wrapped)};
  return from_db(core::db::insert_node(db, row));
}

// Runs inside the transaction opened by accept_and_record, so an error from any step here also
// undoes the rows written before it, such as a placeholder whose share row could not be inserted.
Result<void> record(core::db::Db& db, const core::lifecycle::DriveSession& session,
                    const AcceptedInvitation& accepted, const AcceptRequest& request) {
  const auto existing = TRY(store_rows::get_share(db, accepted.share_id));
  if (existing) {
    // A share id already held by another drive is reported as not found, which does not tell the
    // caller that it exists elsewhere.
    if (existing->drive_id != session.drive_id()) {
      return std::unexpected(ShareError::not_found());
    }
    // Revoked and expired rows are final here: a new invitation with a fresh nonce passes the
    // replay check but still cannot reactivate such a share. Rows in other states go on to
    // activate_share.
    if (existing->status == ShareStatus::kRevoked) {
      return std::unexpected(ShareError::invalid("share_revoked"));
    }
    if (existing->status == ShareStatus::kExpired) {
      return std::unexpected(ShareError::expired());
    }
    TRY(store_rows::activate_share(db, accepted.share_id, request.now));
  } else {
    // The node may already have a row in this drive, in which case it is reused and no placeholder
    // is added. A node row belonging to another drive is refused as corrupt.
    const auto node = TRY(from_core(core::db::get_node(db, accepted.node_id)));
    if (!node) {
      TRY(add_placeholder(db, session, accepted, request.now));
    } else if (node->drive_id != session.drive_id()) {
      return std::unexpected(ShareError::corrupt("node"));
    }
    // A shared mount counts as a folder, so passing on something that is itself a mount gives
    // kSharedFolder; other node types give kDirectRecipient.
    const bool folder =
        accepted.node_type == NodeType::kFolder || accepted.node_type == NodeType::kSharedMount;
    TRY(store_rows::insert_share(
        db, store_rows::ShareRow{
                .id = accepted.share_id,
                .drive_id = session.drive_id(),
                .node_id = accepted.node_id,
                .share_type = folder ? ShareType::kSharedFolder : ShareType::kDirectRecipient,
                .permission = accepted.permission,
                .created_at = request.now,
                .expires_at = accepted.expires_at,
                .last_accessed_at = request.now,
                .status = ShareStatus::kActive}));
  }
  // Comes after both branches, so the share row exists by the time the acceptance with its nonce
  // is written for it.
  TRY(store_rows::record_acceptance(db, accepted.share_id, accepted.nonce, &session.keyring(),
                                    request.actor, request.now));
  return {};
}

}  // namespace

// Chooses the key that verify_and_accept will demand. The device id comes from an invitation whose
// signature is not yet checked, but it serves only to look up a key, and the signature must then
// verify under that key.
Result<Ed25519PublicKey> expected_sender(const std::optional<DeviceId>& sender_device,
                                         const std::optional<Ed25519PublicKey>& confirmed,
                                         DeviceKeys& devices) {
  if (sender_device) {
    if (const auto own_device = TRY(devices.signing_key(*sender_device))) {
      // A confirmed key that contradicts the key known for the device is an error, not an
      // override.
      if (confirmed && *confirmed != *own_device) return std::unexpected(ShareError::signature());
      return *own_device;
    }
  }
  // Reached when the invitation names no device or the lookup finds no key for it. Without a
  // confirmed key the acceptance stops here, so the key inside the invitation is never enough by
  // itself.
  if (confirmed) return *confirmed;
  return std::unexpected(ShareError::invalid("sender_unconfirmed"));
}

Result<store_rows::ShareRow> accept_and_record(core::db::Db& db,
                                               const core::lifecycle::DriveSession& session,
                                               const crypto::agree::X25519KeyPair& own,
                                               DeviceKeys& devices, const AcceptRequest& request) {
  // This first parse only supplies the sender device for the key lookup; verify_and_accept parses
  // the text again and returns the values that are recorded.
  const auto parsed = TRY(invitation::parse_invitation(request.invitation_text));
  const auto expected =
      TRY(expected_sender(parsed.sender_device, request.confirmed_sender, devices));
  store_rows::ShareEventLedger ledger(db);
  const auto accepted = TRY(
      invitation::verify_and_accept(request.invitation_text, own, expected, ledger, request.now));
  // The checks have all passed before the transaction begins, so a refused invitation writes no
  // share row through record.
  TRY(in_transaction(db, [&] { return record(db, session, accepted, request); }));
  // The row is read back after the commit, so the caller gets what is stored, including the case
  // where an existing share was activated rather than inserted.
  auto row = TRY(store_rows::get_share(db, accepted.share_id));
  if (!row) return std::unexpected(ShareError::not_found());
  return std::move(row).value();
}

}  // namespace tamblorix::sharing::accept
