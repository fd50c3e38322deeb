/*
 * Switches a node to another of its versions: old flags are cleared before the new one is set,
 * then the node's own record follows, and the sync state last. A failing step returns at once; no
 * transaction is opened here.
 */
#include "tamblorix/core/version_restore.hpp"

#include "tamblorix/core/node_records.hpp"

namespace tamblorix::core::db {

Result<void> make_version_current(Db& db, const contracts::ids::NodeId& node_id,
                                  const contracts::ids::VersionId& version_id, std::int64_t now) {
  TRY(clear_current_version_flags(db, node_id));
  TRY(map_error(db.execute("UPDATE file_versions SET is_current = 1 WHERE id = ?1", version_id),
                contracts::error::DriveError::internal("version:set_current")));
  TRY(set_node_current_version(db, node_id, version_id, now));
  // Synced or not is a matter of the current version's objects.
  return refresh_node_sync_state(db, node_id);
}

}  // namespace tamblorix::core::db
