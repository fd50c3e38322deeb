#pragma once

// The drive's user settings: five columns of its drives row and the "transfer_slots" entry of
// drive_settings (upload slots, download slots). Reading never fails on a damaged stored value:
// each falls back to its default; a change is checked rule by rule before any lock and written
// in one transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::app::handlers::settings {

using error::CmdResult;

inline constexpr std::string_view kTransferSlotsKey = "transfer_slots";
inline constexpr std::uint32_t kDefaultSlots = 3;
inline constexpr std::uint32_t kMaxSlots = 32;
inline constexpr dto::VersionRetentionDto kDefaultRetention{20, 30, 12};

// The upload and download slots stored as `value_json`, or 3 and 3 when the text is not an
// array of exactly two whole numbers within 1 to 32 (both are taken or rejected together).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> slots_of(
    const std::optional<std::string>& value_json);
// The stored retention policy, or 20, 30 and 12 when it does not read or keeps no last version.
[[nodiscard]] dto::VersionRetentionDto retention_of(std::string_view stored);

// The settings of the drive; a missing drives row is invalid_input "drive:not_found".
[[nodiscard]] CmdResult<dto::SettingsDto> settings_of(core::db::Db& db,
                                                      const contracts::ids::DriveId& drive);

// A change: every member optional, absent keeps the current value.
struct Change {
  std::optional<std::int64_t> lock_timeout_seconds;
  std::optional<std::int64_t> trash_retention_days;
  std::optional<dto::VersionRetentionDto> version_retention;
  std::optional<std::int64_t> cache_limit_bytes;
  std::optional<bool> sync_enabled;
  std::optional<std::uint32_t> upload_slots;
  std::optional<std::uint32_t> download_slots;
};

// The first broken rule's invalid_input: "lock_timeout:negative", "trash_retention:negative",
// "cache_limit:negative", "upload_slots:out_of_range", "download_slots:out_of_range",
// "version_retention:keep_last_zero".
[[nodiscard]] CmdResult<void> validate(const Change& change);

// `current` with every given value of `change` laid over it.
[[nodiscard]] dto::SettingsDto merge(const dto::SettingsDto& current, const Change& change);

// The stored forms: {"keepLast":..,"keepDailyDays":..,"keepWeeklyWeeks":..} and [up,down].
[[nodiscard]] std::string encode_retention(const dto::VersionRetentionDto& retention);
[[nodiscard]] std::string encode_slots(std::uint32_t upload, std::uint32_t download);

// Writes the settings in one transaction: the drives row's five columns and updated_at, then the
// "transfer_slots" entry. A failing statement is internal "settings:update" / "settings:slots"
// and leaves nothing of the change.
[[nodiscard]] contracts::error::Result<void> update_transaction(
    core::db::Db& db, const contracts::ids::DriveId& drive, const dto::SettingsDto& settings,
    std::int64_t now);

}  // namespace tamblorix::app::handlers::settings
