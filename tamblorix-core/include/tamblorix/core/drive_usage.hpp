#pragma once

// How many bytes a drive's stored objects take.

#include <cstdint>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

struct StorageUsage {
  std::int64_t stored_bytes = 0;  // every object not marked deleted, by its encrypted size
  std::int64_t cached_bytes = 0;  // ... of which the ones present on this device

  friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

// Zero for a drive without objects.
[[nodiscard]] Result<StorageUsage> storage_usage(Db& db, const contracts::ids::DriveId& drive_id);

}  // namespace tamblorix::core::db
