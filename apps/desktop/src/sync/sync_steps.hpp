#pragma once

// The blocking step of pairing on the joining device: installing the drive's master key that
// another device sent, under a passphrase of this device's own.

#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::app::handlers::sync {

// Writes a passphrase envelope of `master_key` into the slot's catalogue once the key has proved
// to open the drive's stored domain keys. An empty slot is invalid_input
// "pairing:drive_not_present"; the core's refusals keep their own kind. The key and the
// passphrase are taken, and wiped when this returns, whatever the outcome; the slot's drive
// stays where it is.
[[nodiscard]] error::CmdResult<void> install_master_blocking(
    state::SessionSlot& slot, base::SecretBytes master_key, base::SecretBytes passphrase,
    const contracts::ids::DriveId& drive_id, const crypto::kdf::KdfParams& params);

}  // namespace tamblorix::app::handlers::sync
