#pragma once

// Revoking a share: its envelope is deleted from the provider, then the row is marked revoked
// and a "revoked" event appended, both in one catalogue transaction. The outcome tells the user
// what revocation stops and what it cannot undo.
//
// Waits for the provider with block_on: call it on a blocking thread, never on a runtime worker.

#include <array>
#include <cstdint>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing::revoke {

using contracts::ids::ShareId;
using error::Result;

inline constexpr std::array<std::string_view, 3> kCuts = {
    "The share invitation is removed from the storage provider, so the keys can no longer be "
    "fetched from it.",
    "The share is marked revoked, so this device stops honouring it.",
    "Content added or changed after a key rotation cannot be read with the revoked key.",
};

inline constexpr std::array<std::string_view, 4> kCannotUndo = {
    "Files the recipient already downloaded remain on their device in plaintext.",
    "A share key the recipient saved before revocation still opens the exact file versions it "
    "was granted, if they also kept a copy of that ciphertext.",
    "Copies the recipient made elsewhere \u2014 forwarded, printed, screenshotted \u2014 are "
    "unaffected.",
    "Existing chunk ciphertext is not re-encrypted; only future versions move to a new key.",
};

struct RevocationOutcome {
  ShareId share_id{};
  std::array<std::string_view, 3> cuts = kCuts;
  std::array<std::string_view, 4> cannot_undo = kCannotUndo;
  bool rotation_required = false;  // a shared folder's recipient may hold keys of later content
};

// NotFound for a share that does not exist or belongs to another drive, before the provider is
// asked. A provider failure other than a missing envelope is Provider and changes nothing. A
// failure inside the transaction rolls it back (the envelope stays deleted) and arrives as the
// drive error it converts to: Locked, Expired, PermissionDenied or Core with the kind's code.
// Revoking again deletes the missing envelope again, keeps the first revoked_at and appends
// another event.
[[nodiscard]] Result<RevocationOutcome> revoke_share(core::db::Db& db,
                                                     const core::lifecycle::DriveSession& session,
                                                     provider_api::StorageProvider& provider,
                                                     const ShareId& share, std::int64_t now);

}  // namespace tamblorix::sharing::revoke
