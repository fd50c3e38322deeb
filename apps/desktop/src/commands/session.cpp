/*
 * Decides whether a drive is ready for a command, and which folder a command uses when none is
 * given.
 */
#include "session.hpp"

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/core/node_records.hpp"

namespace tamblorix::app::commands {

// The comparisons rely on the order of Need: kIdentity has to rank above kUnlocked to get both
// tests.
CmdResult<void> require(const state::Drive* drive, Need need) {
  if (drive == nullptr) return std::unexpected(CmdError::drive_locked());
  if (need >= Need::kUnlocked && !drive->unlocked()) return std::unexpected(CmdError::drive_locked());
  if (need >= Need::kIdentity && !drive->identity) return std::unexpected(CmdError::drive_locked());
  return {};
}

CmdResult<contracts::ids::NodeId> folder_or_root(state::Drive& drive,
                                                 const std::optional<std::string>& text) {
  // A given text is only parsed; whether the folder exists is not looked up here.
  if (text) return handlers::parse_node(*text);
  return from_core(core::db::root_node_id(drive.catalogue, drive.id));
}

}  // namespace tamblorix::app::commands
