/*
 * Gives the node commands their shared steps: finding a node's row, turning it into a DTO and
 * tying a change to the sync journal. reload_dto chains require_row and dto_from_row to answer
 * with a node's stored state. journal and journal_hook both do nothing without a session and an
 * identity, so a caller that must journal has to check for them first.
 */
#include "tamblorix/app/handlers/nodes.hpp"

#include <spdlog/spdlog.h>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/nodes.hpp"

namespace tamblorix::app::handlers::nodes {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using error::CmdError;

}  // namespace

CmdResult<core::db::NodeRow> require_row(state::Drive& drive, const contracts::ids::NodeId& id) {
  auto row = TRY(core::db::get_node(drive.catalogue, id));
  // A node of another drive answers exactly like an unknown one.
  if (!row || row->drive_id != drive.id) {
    return std::unexpected(CmdError::invalid("node:not_found"));
  }
  return std::move(*row);
}

CmdResult<dto::NodeDto> dto_from_row(core::db::Db& catalogue,
                                     const core::lifecycle::DriveSession& session,
                                     const core::db::NodeRow& row) {
  std::string name = TRY(core::nodes::node_name(session, row));
  // Stays empty for a node without a current version, and also when the version's row is not
  // found.
  std::optional<std::int64_t> size;
  if (row.current_version_id) {
    auto version = TRY(core::db::get_file_version(catalogue, *row.current_version_id));
    if (version) size = version->size_bytes;
  }
  // Taken before name is moved into the DTO below.
  const auto hint = mime_hint(name);
  return dto::NodeDto{
      .id = row.id,
      .parent_id = row.parent_id,
      .node_type = row.node_type,
      .name = std::move(name),
      .size_bytes = size,
      .updated_at = row.updated_at,
      .created_at = row.created_at,
      .favourite = row.favourite,
      .pinned_offline = row.pinned_offline,
      .sync_state = row.sync_state,
      .current_version_id = row.current_version_id,
      .mime_hint = hint ? std::optional<std::string>(*hint) : std::nullopt,
  };
}

CmdResult<dto::NodeDto> reload_dto(state::Drive& drive, const contracts::ids::NodeId& id) {
  // The row is looked up before the session is checked, so an unknown node is reported as not
  // found even on a locked drive.
  const auto row = TRY(require_row(drive, id));
  if (!drive.session) return std::unexpected(CmdError::drive_locked());
  return dto_from_row(drive.catalogue, *drive.session, row);
}

void journal(state::Drive& drive, const sync::engine::LocalChange& change) {
  if (!drive.session || !drive.identity) return;
  auto entry =
      sync::engine::journal_local(drive.catalogue, *drive.session, *drive.identity, change);
  // A failed entry is only logged, as this function returns nothing to its caller.
  if (!entry) spdlog::warn("local change was not journalled code={}", entry.error().code());
}

core::nodes::AfterChange journal_hook(state::Drive& drive, sync::engine::LocalChange::Kind kind) {
  if (!drive.session || !drive.identity) return {};
  // The hook is given the address of the drive's own identity, so use it only while that identity
  // stays in place.
  return sync::engine::journal_after(*drive.session, &*drive.identity, kind);
}

}  // namespace tamblorix::app::handlers::nodes
