/*
 * Keeps a drive's default provider recorded in two places, the is_primary flags of providers and
 * default_provider_id of drives, and stores the result of health checks.
 */
#include "tamblorix/core/provider_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {

using contracts::ids::DriveId;
using contracts::ids::ProviderId;

Result<void> set_primary_provider(Db& db, const DriveId& drive_id, const ProviderId& provider_id,
                                  std::int64_t now) {
  // One statement sets and clears: for providers A, B, C and ?2 = B the comparison gives 0, 1, 0.
  TRY(change(db, "UPDATE providers SET is_primary = (id = ?2), updated_at = ?3 WHERE drive_id = ?1",
             drive_id, provider_id, now));
  return change(db, "UPDATE drives SET default_provider_id = ?2, updated_at = ?3 WHERE id = ?1",
                drive_id, provider_id, now);
}

Result<void> delete_provider(Db& db, const DriveId& drive_id, const ProviderId& provider_id) {
  // default_provider_id has no foreign key, so it is cleared before the row goes; a default naming
  // another provider is kept.
  TRY(change(db,
             "UPDATE drives SET default_provider_id = NULL WHERE id = ?1 AND "
             "default_provider_id = ?2",
             drive_id, provider_id));
  return change(db, "DELETE FROM providers WHERE id = ?1", provider_id);
}

Result<void> record_provider_health(Db& db, const ProviderId& provider_id, std::string_view status,
                                    std::int64_t checked_at) {
  return change(db,
                "UPDATE providers SET last_health_status = ?2, last_health_check_at = ?3 WHERE "
                "id = ?1",
                provider_id, status, checked_at);
}

}  // namespace tamblorix::core::db
