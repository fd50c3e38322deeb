#pragma once

// Opening the key session of a drive and this device's identity in it.

#include <optional>

#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::app::handlers::drive {

using error::CmdResult;

// Unlocks the drive with the passphrase (a wrong one fails here and leaves it locked), then
// opens this device's identity: a drive without one, new or restored, gets a new identity, a
// stored one is loaded. A damaged identity does not keep the drive locked: it is unlocked
// without an identity (no journalling, no sync), nothing stored is changed, and the identity's
// error is returned for the report. The session and identity stay in the drive until it locks.
// REQUIRES: the drive is locked.
[[nodiscard]] CmdResult<std::optional<sync::error::SyncError>> open_session(
    state::Drive& drive, base::SecretBytes passphrase);

}  // namespace tamblorix::app::handlers::drive
