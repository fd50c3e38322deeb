#pragma once

// Node rows of the open drive and their data objects, for the commands that change one node and
// answer with it.

#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/node_records.hpp"

namespace tamblorix::app::handlers::nodes {

using error::CmdResult;

// The node's catalogue row. A missing row and a row of another drive are the same answer,
// invalid_input "node:not_found"; a failed read is the core's error.
[[nodiscard]] CmdResult<core::db::NodeRow> require_row(state::Drive& drive,
                                                       const contracts::ids::NodeId& id);

// The row's data object: its name opened with the session, the size of its current version
// (absent when it has none or that version's row is missing). A failed name opening or version
// read fails the call.
[[nodiscard]] CmdResult<dto::NodeDto> dto_from_row(core::db::Db& catalogue,
                                                   const core::lifecycle::DriveSession& session,
                                                   const core::db::NodeRow& row);

// require_row, then drive_locked when the drive is locked, then dto_from_row: an unknown node is
// "node:not_found" even on a locked drive.
[[nodiscard]] CmdResult<dto::NodeDto> reload_dto(state::Drive& drive,
                                                 const contracts::ids::NodeId& id);

}  // namespace tamblorix::app::handlers::nodes
