#pragma once

// The application's part of sharing: the two steps that run on a blocking thread (making a share
// with its invitation and envelope, revoking one), a stored share as the interface shows it, and
// this drive's device keys as acceptance asks for them. The invitation, bundle, envelope and
// revocation formats belong to the sharing library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sharing/accept.hpp"
#include "tamblorix/sharing/error.hpp"
#include "tamblorix/sharing/store_rows.hpp"

namespace tamblorix::app::handlers::sharing {

using error::CmdError;
using error::CmdResult;

// The name shown for a share whose node is missing or whose name does not open, in the list.
inline constexpr std::string_view kUnreadableName = "(unreadable name)";

// Sealed under the drive's sharing key into a share row it made: the mark that tells shares made
// here from shares accepted from elsewhere. Nothing opens it again; only its presence counts.
inline constexpr std::string_view kOwnerMarker = "tamblorix-owner1";
static_assert(kOwnerMarker.size() == 16);

// What share_create hands to the blocking step, checked already.
struct CreateShareRequest {
  contracts::ids::NodeId node_id{};
  contracts::enums::SharePermission permission = contracts::enums::SharePermission::kViewOnly;
  base::Bytes recipient_public_key{};  // 32 bytes
  std::string recipient_key_text;      // as given: sealed as the recipient hint
  std::optional<std::int64_t> expires_at{};
  std::optional<std::string> message{};
  std::int64_t now = 0;
};

// A share of the request's node for its recipient: the bundle and the signed invitation, the
// envelope uploaded to `provider` under "shares/<id>", then the pending row with the owner
// marker. No row is written unless every earlier step succeeded. Answers the invitation's JSON
// text. No drive, a locked one or one without this device's identity: drive_locked; a node that
// is absent or of another drive: invalid "node:not_found".
[[nodiscard]] CmdResult<std::string> create_share_blocking(state::SessionSlot& slot,
                                                           provider_api::StorageProvider& provider,
                                                           const CreateShareRequest& request);

// The library's revocation of `share` with `provider` at `now`; drive_locked without an unlocked
// drive in the slot.
[[nodiscard]] CmdResult<dto::RevokeResultDto> revoke_share_blocking(
    state::SessionSlot& slot, provider_api::StorageProvider& provider,
    const contracts::ids::ShareId& share, std::int64_t now);

[[nodiscard]] dto::ShareDto share_dto(const tamblorix::sharing::store_rows::ShareRow& row,
                                      std::string node_name);

// A failure of the sharing library as the command answers it.
[[nodiscard]] CmdError from_share(const tamblorix::sharing::error::ShareError& failure);

// internal "share:wrapped_key_encode": the wrapped share key could not be written for the row.
[[nodiscard]] CmdError encode_wrapped_key();
// internal "share:invitation_utf8": the invitation's bytes are not text.
[[nodiscard]] CmdError invitation_text();

// The signing keys of the drive's devices, from their device rows: only a trusted device of
// this drive has one, so neither a revoked nor a not yet admitted device can send a share that
// is accepted on its word.
class DriveDeviceKeys final : public tamblorix::sharing::accept::DeviceKeys {
 public:
  DriveDeviceKeys(core::db::Db& db, const contracts::ids::DriveId& drive)
      : db_(db), drive_(drive) {}

  [[nodiscard]] tamblorix::sharing::error::Result<
      std::optional<tamblorix::sharing::accept::Ed25519PublicKey>>
  signing_key(const contracts::ids::DeviceId& device) override;

  // Whether the device has a row of this drive, whatever its trust.
  [[nodiscard]] tamblorix::sharing::error::Result<bool> is_own_device(
      const contracts::ids::DeviceId& device);

 private:
  core::db::Db& db_;
  contracts::ids::DriveId drive_;
};

}  // namespace tamblorix::app::handlers::sharing
