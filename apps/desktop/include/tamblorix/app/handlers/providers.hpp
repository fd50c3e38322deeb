#pragma once

// The catalogue side of the provider commands: the transactions that add, remove and promote a
// provider row, the health record, and the mapping of a health probe to what the interface shows.
// The commands themselves (keychain, loaded providers, session) are in commands/providers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/dto.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::app::handlers::providers {

using contracts::error::Result;
using contracts::ids::DriveId;
using contracts::ids::ProviderId;

// Inserts the row and, for the drive's first provider, makes it the drive's default, in one
// transaction. A failing first-provider update is internal "provider:set_default"; the insert's
// own error is returned as it is. Nothing stays of a failed call.
[[nodiscard]] Result<void> insert_transaction(core::db::Db& db, const core::db::ProviderRow& row,
                                              bool first, std::int64_t now);

// Clears the drive's default when it names the provider and deletes the row, in one transaction.
// When the row had a credential reference, the same transaction records that its keychain item
// is to be removed (providers::kRemovedCredentialPrefix), so that a crash before the item is
// removed leaves a note for the next load instead of a secret nobody refers to; the words of
// its last health check go with it. Any failure is internal "provider:delete" and changes
// nothing.
[[nodiscard]] Result<void> delete_transaction(core::db::Db& db, const DriveId& drive,
                                              const ProviderId& provider,
                                              const std::optional<std::string>& credential,
                                              std::int64_t now);

// Marks the provider (and only it) primary among the drive's rows and makes it the drive's
// default, in one transaction; any failure is internal "provider:set_primary".
[[nodiscard]] Result<void> set_primary_transaction(core::db::Db& db, const DriveId& drive,
                                                   const ProviderId& provider, std::int64_t now);

// The drive setting, followed by the provider id, that keeps what the provider's last health
// check that could tell found about its create-only writes: value_json true or false, updated_at
// the time of that check.
inline constexpr std::string_view kCreateOnlyAtomicPrefix = "create_only_atomic/";

// The provider's health record: the status and time in its row, then its words in their
// drive_settings entry (providers::kHealthMessagePrefix; removed when the check gave none) and,
// when the probe could tell, its create-only verdict. Separate statements, no transaction: the
// record is best effort, and a status without its words or verdict only shows less.
[[nodiscard]] Result<void> record_health(core::db::Db& db, const DriveId& drive,
                                         const ProviderId& provider,
                                         const dto::ProviderHealthDto& health);

// The create-only verdict record_health kept; none when no check could tell.
[[nodiscard]] Result<std::optional<bool>> create_only_atomic(core::db::Db& db,
                                                             const DriveId& drive,
                                                             const ProviderId& provider);

// What a health probe's outcome shows: both flags set is healthy, either clear unreachable (with
// the report's message unless empty); refused credentials or permissions are auth_failed, a full
// quota quota_exceeded, any other failure unreachable, each with the failure kind's code. The
// report's create-only verdict is carried as it is.
[[nodiscard]] dto::ProviderHealthDto health_of(
    const provider_api::Result<provider_api::HealthReport>& outcome, std::int64_t checked_at);

}  // namespace tamblorix::app::handlers::providers
