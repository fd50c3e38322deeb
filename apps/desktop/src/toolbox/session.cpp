/*
 * Answers whether the session's drive is ready for a command, and which folder an optional
 * argument means.
 */
#include "toolbox/session.hpp"

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/core/node_records.hpp"

namespace tamblorix::app::commands {

CmdResult<void> require(const state::Drive* drive, Need need) {
  // The null test must come first, since the later terms read through `drive`; for kDrive they
  // pass without doing so.
  const bool met = drive != nullptr && (need < Need::kUnlocked || drive->unlocked()) &&
                   (need < Need::kIdentity || drive->identity);
  if (!met) return std::unexpected(CmdError::drive_locked());
  return {};
}

CmdResult<contracts::ids::NodeId> folder_or_root(state::Drive& drive,
                                                 const std::optional<std::string>& text) {
  if (text) return handlers::parse_node(*text);
  return core::db::root_node_id(drive.catalogue, drive.id);
}

}  // namespace tamblorix::app::commands
