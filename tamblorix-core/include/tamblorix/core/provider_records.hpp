#pragma once

// Catalogue changes around a drive's storage providers beyond the plain row reads and writes:
// which one is primary, taking one away, and what its last health check found. Each function
// opens no transaction: callers that need several changes to land together run them inside their
// own.

#include <cstdint>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// Marks `provider_id` the one primary provider of the drive (every other provider of the drive
// loses the mark) and makes it the drive's default provider; all touched rows get updated_at
// `now`. It does not check that the provider belongs to the drive: callers do.
[[nodiscard]] Result<void> set_primary_provider(Db& db, const contracts::ids::DriveId& drive_id,
                                                const contracts::ids::ProviderId& provider_id,
                                                std::int64_t now);

// Deletes the provider's row; the drive forgets it as its default provider if it was that.
// An unknown id changes nothing and is no error.
[[nodiscard]] Result<void> delete_provider(Db& db, const contracts::ids::DriveId& drive_id,
                                           const contracts::ids::ProviderId& provider_id);

// Records the outcome of a health check: its status text, stored as it is, and its time.
[[nodiscard]] Result<void> record_provider_health(Db& db,
                                                  const contracts::ids::ProviderId& provider_id,
                                                  std::string_view status, std::int64_t checked_at);

}  // namespace tamblorix::core::db
