/*
 * Overwrites a drive's adjustable settings in a single UPDATE, so they change together or not at
 * all.
 */
#include "tamblorix/core/drive_preferences.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {

// Every setting is written, so a caller changing one must pass the current values of the others.
// An unknown id changes no row and still succeeds, since `change` drops the count.
Result<void> set_drive_preferences(Db& db, const contracts::ids::DriveId& id,
                                   const DrivePreferences& preferences, std::int64_t now) {
  return change(db,
                "UPDATE drives SET lock_timeout_seconds = ?2, trash_retention_days = ?3, "
                "local_cache_limit_bytes = ?4, sync_enabled = ?5, version_retention_json = ?6, "
                "updated_at = ?7 WHERE id = ?1",
                id, preferences.lock_timeout_seconds, preferences.trash_retention_days,
                preferences.local_cache_limit_bytes, std::int64_t{preferences.sync_enabled ? 1 : 0},
                preferences.version_retention_json, now);
}

}  // namespace tamblorix::core::db
