#pragma once

// The user's choices about a drive that live on its drives row.

#include <cstdint>
#include <string>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

struct DrivePreferences {
  std::int64_t lock_timeout_seconds = 0;
  std::int64_t trash_retention_days = 0;
  std::int64_t local_cache_limit_bytes = 0;
  bool sync_enabled = false;
  // Stored as it is, never parsed here.
  std::string version_retention_json{};

  friend bool operator==(const DrivePreferences&, const DrivePreferences&) = default;
};

// Writes every preference and sets updated_at to `now`; values are not checked here. An unknown
// id changes nothing and is no error.
[[nodiscard]] Result<void> set_drive_preferences(Db& db, const contracts::ids::DriveId& id,
                                                 const DrivePreferences& preferences,
                                                 std::int64_t now);

}  // namespace tamblorix::core::db
