/*
 * Adds up the encrypted sizes of one drive's undeleted objects in a single query, in total and for
 * those present locally.
 */
#include "tamblorix/core/drive_usage.hpp"

namespace tamblorix::core::db {

Result<StorageUsage> storage_usage(Db& db, const contracts::ids::DriveId& drive_id) {
  // SUM over no rows gives NULL, so COALESCE turns a drive without live objects into 0 and 0.
  return db.query_one(
      "SELECT COALESCE(SUM(encrypted_size), 0), COALESCE(SUM(CASE WHEN local_state = 'present' "
      "THEN encrypted_size ELSE 0 END), 0) FROM objects WHERE drive_id = ?1 AND deleted_at IS NULL",
      [](const Row& row) -> Result<StorageUsage> {
        StorageUsage usage;
        usage.stored_bytes = TRY(row.get<std::int64_t>(0));
        usage.cached_bytes = TRY(row.get<std::int64_t>(1));
        return usage;
      },
      drive_id);
}

}  // namespace tamblorix::core::db
