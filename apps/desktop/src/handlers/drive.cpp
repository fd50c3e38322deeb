/*
 * Unlocks a drive with its passphrase, then opens the device identity with the new session. A
 * failed unlock returns an error before the drive's session or identity is touched, while an
 * identity problem leaves the session open and is returned as a value.
 */
#include "tamblorix/app/handlers/drive.hpp"

#include <spdlog/spdlog.h>

#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/sync/identity.hpp"

namespace tamblorix::app::handlers::drive {

CmdResult<std::optional<sync::error::SyncError>> open_session(state::Drive& drive,
                                                              base::SecretBytes passphrase) {
  auto session =
      core::lifecycle::DriveManager(drive.catalogue).unlock(drive.id, std::move(passphrase));
  if (!session) return std::unexpected(error::CmdError(std::move(session).error()));
  // Needs the session, so it has to come before the move into the drive below.
  auto step = sync::identity::open_identity(drive.catalogue, *session);
  drive.session.emplace(std::move(*session));
  drive.identity = std::move(step.identity);
  if (step.problem) {
    spdlog::warn("device identity unavailable; journalling and sync are off code={}",
                 step.problem->code());
  }
  return std::move(step.problem);
}

}  // namespace tamblorix::app::handlers::drive
