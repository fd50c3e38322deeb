/*
 * Refuses an empty slot, then passes the key, the passphrase and the derivation parameters to a
 * DriveManager over the slot's own catalogue.
 */
#include "sync/sync_steps.hpp"

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/lifecycle.hpp"

namespace tamblorix::app::handlers::sync {

error::CmdResult<void> install_master_blocking(state::SessionSlot& slot,
                                               base::SecretBytes master_key,
                                               base::SecretBytes passphrase,
                                               const contracts::ids::DriveId& drive_id,
                                               const crypto::kdf::KdfParams& params) {
  if (!slot) return std::unexpected(error::CmdError::invalid("pairing:drive_not_present"));
  // Built for this one call on the slot's catalogue, so the slot must stay filled until it
  // returns.
  core::lifecycle::DriveManager manager(slot->catalogue);
  TRY(manager.install_transported_master(drive_id, std::move(master_key), std::move(passphrase),
                                         params));
  return {};
}

}  // namespace tamblorix::app::handlers::sync
