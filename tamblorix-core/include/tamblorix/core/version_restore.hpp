#pragma once

// Making an earlier version of a file its current one again, as far as the catalogue goes.

#include <cstdint>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// Moves the current mark of the node's versions to `version_id`, points the node at it (updated_at
// `now`) and judges the node's sync state from that version's objects. It opens no transaction:
// the caller runs it inside its own. A failure to mark the version is internal
// "version:set_current"; the others are the catalogue's own.
[[nodiscard]] Result<void> make_version_current(Db& db, const contracts::ids::NodeId& node_id,
                                                const contracts::ids::VersionId& version_id,
                                                std::int64_t now);

}  // namespace tamblorix::core::db
