/*
 * Carries out the blocking half of the sharing commands: it creates and revokes shares on the
 * drive in the session slot, shapes share rows for the interface, and looks up device keys for
 * judging an invitation's sender. Creating a share gathers keys, seals and signs the invitation,
 * uploads an envelope and then records the row. Library failures pass through share_result and
 * from_share, so callers see one kind of error. Both blocking steps test the slot themselves,
 * because the drive may have been locked since the command's first checks.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include "tamblorix/app/handlers/sharing.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/contracts/utf8.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/recipient_json.hpp"
#include "tamblorix/sharing/invitation.hpp"
#include "tamblorix/sharing/keys.hpp"
#include "tamblorix/sharing/remote.hpp"
#include "tamblorix/sharing/revoke.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::handlers::sharing {
namespace {

namespace library = tamblorix::sharing;
using contracts::enums::NodeType;
using contracts::enums::ShareStatus;
using contracts::enums::ShareType;
using library::error::ShareError;

// A library result as a command result.
template <class T>
CmdResult<T> share_result(library::error::Result<T>&& result) {
  return map_error(std::move(result), [](const ShareError& e) { return from_share(e); });
}

// A shared mount counts as a folder. The key grant and the recorded share type both ask this
// function, so they can't disagree about a node.
bool is_folder_like(NodeType type) {
  return type == NodeType::kFolder || type == NodeType::kSharedMount;
}

// The wrapped share key as the row keeps it: the compact JSON of the invitation's form.
CmdResult<base::Bytes> wrapped_key_json(const crypto::recipient::RecipientSealed& sealed) {
  // dump throws on a string that is not valid UTF-8. The catch turns JSON exceptions into an error
  // result, which the caller's TRY can return like any other.
  try {
    const std::string text = crypto::recipient_json::encode(sealed).dump();
    return base::Bytes(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(encode_wrapped_key());
  }
}

}  // namespace

CmdError from_share(const ShareError& failure) { return CmdError(failure.to_drive_error()); }

CmdError encode_wrapped_key() { return CmdError::internal("share:wrapped_key_encode"); }

CmdError invitation_text() { return CmdError::internal("share:invitation_utf8"); }

// The provider and the request must outlive the call, which returns the invitation text for the
// user to pass on. The row is inserted after the upload, so a failed upload leaves no share listed
// as pending.
CmdResult<std::string> create_share_blocking(state::SessionSlot& slot,
                                             provider_api::StorageProvider& provider,
                                             const CreateShareRequest& request) {
  if (!slot) return std::unexpected(CmdError::drive_locked());
  state::Drive& drive = *slot;
  auto node = TRY(core::db::get_node(drive.catalogue, request.node_id));
  // A node of another drive gets the same answer as a missing one.
  if (!node || node->drive_id != drive.id) {
    return std::unexpected(CmdError::invalid("node:not_found"));
  }
  const NodeType node_type = node->node_type;
  const auto share = contracts::ids::ShareId::generate();
  // Must stay ahead of the first use of session or identity, as both are dereferenced below.
  if (!drive.session || !drive.identity) return std::unexpected(CmdError::drive_locked());
  const auto& session = *drive.session;

  // The share key inside wipes itself however this function ends.
  auto granted = TRY(share_result(library::keys::grant_bundle(
      session, drive.catalogue, share, request.node_id, is_folder_like(node_type))));
  // The hint holds the recipient's key as the text that was entered. It is sealed with the drive's
  // session, while the message below is sealed with the share key.
  auto hint = TRY(share_result(library::invitation::seal_recipient_hint(
      session, share, base::as_bytes(request.recipient_key_text))));
  std::optional<base::Bytes> message;
  if (request.message) {
    message = TRY(share_result(library::invitation::seal_message(
        granted.share_key, share, base::as_bytes(*request.message))));
  }
  // The bundle is moved out of granted while its share key is passed beside it. After this call
  // the bundle, hint and message are spent; the share key is not.
  auto invitation = TRY(share_result(library::invitation::create_invitation(
      session, drive.identity->signing_key(), granted.share_key, std::move(granted.bundle),
      library::invitation::InvitationRequest{
          .share_id = share,
          .node_id = request.node_id,
          .node_type = node_type,
          .permission = request.permission,
          .recipient_public_key = request.recipient_public_key,
          .sealed_recipient_hint = std::move(hint),
          .sealed_message = std::move(message),
          .expires_at = request.expires_at,
          .created_at = request.now,
          .sender_device = drive.identity->device_id(),
      })));
  // Text, envelope and marker are all made before the upload, so a failure in any of them stops
  // the share before an envelope is sent.
  auto text = TRY(share_result(library::invitation::to_json(invitation)));
  auto envelope = TRY(share_result(
      library::remote::seal_envelope_object(request.recipient_public_key, share, invitation)));
  // Sealed like the hint, but over a fixed marker, and kept in wrapped_metadata_key. shares_list
  // puts rows with that field under by_me, and inspect uses it to recognise this drive's own
  // invitations, so a created row must carry it.
  auto marker = TRY(share_result(
      library::invitation::seal_recipient_hint(session, share, base::as_bytes(kOwnerMarker))));
  TRY(share_result(library::remote::upload_envelope(provider, share, envelope)));

  auto wrapped = TRY(wrapped_key_json(invitation.wrapped_share_key));
  TRY(share_result(library::store_rows::insert_share(
      drive.catalogue, library::store_rows::ShareRow{
                           .id = share,
                           .drive_id = drive.id,
                           .node_id = request.node_id,
                           .share_type = is_folder_like(node_type) ? ShareType::kSharedFolder
                                                                   : ShareType::kDirectRecipient,
                           .recipient_public_key = request.recipient_public_key,
                           .permission = request.permission,
                           .wrapped_content_key = std::move(wrapped),
                           .wrapped_metadata_key = std::move(marker),
                           .created_at = request.now,
                           .expires_at = request.expires_at,
                           .status = ShareStatus::kPending,
                       })));
  if (!contracts::utf8::valid(text)) return std::unexpected(invitation_text());
  return text;
}

CmdResult<dto::RevokeResultDto> revoke_share_blocking(state::SessionSlot& slot,
                                                      provider_api::StorageProvider& provider,
                                                      const contracts::ids::ShareId& share,
                                                      std::int64_t now) {
  // The unlocked test guards the dereference of the session in the next call.
  if (!slot || !slot->unlocked()) return std::unexpected(CmdError::drive_locked());
  const auto outcome = TRY(share_result(
      library::revoke::revoke_share(slot->catalogue, *slot->session, provider, share, now)));
  // rotation_required is only reported to the caller; this step does not rotate keys itself.
  dto::RevokeResultDto out{.share_id = outcome.share_id,
                           .rotation_required = outcome.rotation_required};
  out.cuts.assign(outcome.cuts.begin(), outcome.cuts.end());
  out.cannot_undo.assign(outcome.cannot_undo.begin(), outcome.cannot_undo.end());
  return out;
}

// The row knows its node only by id, so the caller supplies the readable name, or a placeholder
// when it can't be opened. Wrapped keys and the recipient's key are not copied out.
dto::ShareDto share_dto(const library::store_rows::ShareRow& row, std::string node_name) {
  return dto::ShareDto{.id = row.id,
                       .node_id = row.node_id,
                       .node_name = std::move(node_name),
                       .share_type = row.share_type,
                       .permission = row.permission,
                       .status = row.status,
                       .created_at = row.created_at,
                       .expires_at = row.expires_at,
                       .revoked_at = row.revoked_at};
}

// Has three outcomes: the key of a trusted device of this drive; no key when the device is
// unknown, belongs to another drive or is not trusted; and an error when the read fails or the
// stored key has the wrong length.
library::error::Result<std::optional<library::accept::Ed25519PublicKey>>
DriveDeviceKeys::signing_key(const contracts::ids::DeviceId& device) {
  auto row = sync::store_rows::device_by_id(db_, device);
  if (!row) return std::unexpected(ShareError::from_drive(error::sync_to_drive(row.error())));
  if (!*row || (*row)->drive_id != drive_ ||
      (*row)->trust_state != contracts::enums::TrustState::kTrusted) {
    return std::nullopt;
  }
  const auto& stored = (*row)->public_signing_key;
  library::accept::Ed25519PublicKey key{};
  // The array's size is fixed, so the length must match before the copy: a longer value would be
  // written past its end, and a shorter one would leave zeros in the key.
  if (stored.size() != key.size()) return std::unexpected(ShareError::corrupt("device_key"));
  std::copy(stored.begin(), stored.end(), key.begin());
  return key;
}

// Ignores the trust state, unlike signing_key. A revoked device still counts as own, so inspect
// does not offer the key carried in the invitation for it, and signing_key yields none either.
tamblorix::sharing::error::Result<bool> DriveDeviceKeys::is_own_device(
    const contracts::ids::DeviceId& device) {
  auto row = sync::store_rows::device_by_id(db_, device);
  if (!row) return std::unexpected(ShareError::from_drive(error::sync_to_drive(row.error())));
  return *row && (*row)->drive_id == drive_;
}

}  // namespace tamblorix::app::handlers::sharing
