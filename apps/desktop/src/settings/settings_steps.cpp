/*
 * Reads a drive's settings from two places, its preferences row and a JSON entry for the transfer
 * slots, and writes a changed set back to both. Reading is lenient: stored JSON that can't be used
 * turns into defaults instead of an error. Writing is strict: validate refuses bad values, merge
 * lays the change over the current settings, and update_transaction stores the full result.
 * Neither merge nor update_transaction checks ranges, so validate has to run before them.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "tamblorix/app/handlers/settings.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/drive_preferences.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::handlers::settings {
namespace {

using contracts::error::DriveError;
using error::CmdError;

// The type test comes first because get would convert a fraction: 2.5 is refused here, not read as
// 2. Comparing in 64 bits keeps 4294967297 from wrapping to 1 before the range test.
bool in_slot_range(const nlohmann::json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
         value.get<std::uint64_t>() <= kMaxSlots;
}

}  // namespace

// The pair is upload first, then download, as encode_slots writes it: "[3,5]" gives {3, 5}. One
// bad member discards both, so "[3,0]" gives the default pair and not {3, default}.
std::pair<std::uint32_t, std::uint32_t> slots_of(const std::optional<std::string>& value_json) {
  const std::pair fallback{kDefaultSlots, kDefaultSlots};
  if (!value_json) return fallback;
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line tests before looking at the shape.
  const auto parsed = nlohmann::json::parse(*value_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != 2) return fallback;
  // Counts outside what a change may set would make the whole settings object unusable to the
  // interface; they read as the default like a 0 does.
  if (!in_slot_range(parsed[0]) || !in_slot_range(parsed[1])) return fallback;
  return {parsed[0].get<std::uint32_t>(), parsed[1].get<std::uint32_t>()};
}

dto::VersionRetentionDto retention_of(std::string_view stored) {
  const auto parsed = nlohmann::json::parse(stored, nullptr, false);
  if (parsed.is_discarded()) return kDefaultRetention;
  auto read = dto::read_version_retention(parsed);
  // A policy that keeps no last version is one no change may write; it reads as the default.
  if (!read || read->keep_last == 0) return kDefaultRetention;
  return *read;
}

// A missing drive row is refused as drive:not_found, while a failed read of that row is returned
// as its own error. Only the row can make this fail.
CmdResult<dto::SettingsDto> settings_of(core::db::Db& db, const contracts::ids::DriveId& drive) {
  auto row = TRY(core::db::get_drive(db, drive));
  if (!row) return std::unexpected(CmdError::invalid("drive:not_found"));
  std::pair slots{kDefaultSlots, kDefaultSlots};
  // A failed read of the entry is no failure of the settings: the slots take their default.
  if (auto entry = sync::store_rows::get_setting(db, drive, kTransferSlotsKey); entry && *entry) {
    // The entry may exist without a value; slots_of takes that as the default too.
    slots = slots_of((*entry)->value_json);
  }
  const auto& r = *row;
  // These initializers go by position, so their order must follow the fields of SettingsDto. Two
  // swapped numbers could still compile.
  return dto::SettingsDto{r.lock_timeout_seconds,
                          r.trash_retention_days,
                          retention_of(r.version_retention_json),
                          r.local_cache_limit_bytes,
                          r.sync_enabled,
                          slots.first,
                          slots.second};
}

// Checks just the fields the change carries and returns the code of the first that fails. Zero
// passes for the lock timeout, the trash retention and the cache limit; only negative numbers are
// refused there.
CmdResult<void> validate(const Change& change) {
  const auto refuse = [](std::string_view code) {
    return CmdResult<void>(std::unexpected(CmdError::invalid(code)));
  };
  if (change.lock_timeout_seconds && *change.lock_timeout_seconds < 0) {
    return refuse("lock_timeout:negative");
  }
  if (change.trash_retention_days && *change.trash_retention_days < 0) {
    return refuse("trash_retention:negative");
  }
  if (change.cache_limit_bytes && *change.cache_limit_bytes < 0) {
    return refuse("cache_limit:negative");
  }
  const auto slots_ok = [](std::optional<std::uint32_t> value) {
    return !value || (*value >= 1 && *value <= kMaxSlots);
  };
  if (!slots_ok(change.upload_slots)) return refuse("upload_slots:out_of_range");
  if (!slots_ok(change.download_slots)) return refuse("download_slots:out_of_range");
  // retention_of reads a stored keep_last of 0 as the default policy, so accepting it here would
  // make the saved value come back as a different one.
  if (change.version_retention && change.version_retention->keep_last == 0) {
    return refuse("version_retention:keep_last_zero");
  }
  return {};
}

// A field counts as changed when it is present, whatever its value: sync_enabled set to false
// replaces true, and a cache limit of 0 replaces any other. Absent fields keep the current value.
dto::SettingsDto merge(const dto::SettingsDto& current, const Change& change) {
  dto::SettingsDto merged = current;
  merged.lock_timeout_seconds = change.lock_timeout_seconds.value_or(current.lock_timeout_seconds);
  merged.trash_retention_days = change.trash_retention_days.value_or(current.trash_retention_days);
  merged.version_retention = change.version_retention.value_or(current.version_retention);
  merged.cache_limit_bytes = change.cache_limit_bytes.value_or(current.cache_limit_bytes);
  merged.sync_enabled = change.sync_enabled.value_or(current.sync_enabled);
  merged.upload_slots = change.upload_slots.value_or(current.upload_slots);
  merged.download_slots = change.download_slots.value_or(current.download_slots);
  return merged;
}

// Keeping 10, 30 and 8 gives {"keepLast":10,"keepDailyDays":30,"keepWeeklyWeeks":8}. Only numbers
// are inserted, so nothing needs escaping. retention_of reads this text back, so the key names
// must stay those its reader accepts.
std::string encode_retention(const dto::VersionRetentionDto& retention) {
  return R"({"keepLast":)" + std::to_string(retention.keep_last) + R"(,"keepDailyDays":)" +
         std::to_string(retention.keep_daily_days) + R"(,"keepWeeklyWeeks":)" +
         std::to_string(retention.keep_weekly_weeks) + "}";
}

std::string encode_slots(std::uint32_t upload, std::uint32_t download) {
  return "[" + std::to_string(upload) + "," + std::to_string(download) + "]";
}

// Writes every setting, not just the changed ones, so it needs the merged object. Commit is the
// last step and is reached only when both the preferences and the slots were written.
contracts::error::Result<void> update_transaction(core::db::Db& db,
                                                  const contracts::ids::DriveId& drive,
                                                  const dto::SettingsDto& settings,
                                                  std::int64_t now) {
  auto tx = TRY(core::db::Transaction::begin(db));
  const core::db::DrivePreferences preferences{
      .lock_timeout_seconds = settings.lock_timeout_seconds,
      .trash_retention_days = settings.trash_retention_days,
      .local_cache_limit_bytes = settings.cache_limit_bytes,
      .sync_enabled = settings.sync_enabled,
      .version_retention_json = encode_retention(settings.version_retention)};
  TRY(map_error(core::db::set_drive_preferences(db, drive, preferences, now),
                DriveError::internal("settings:update")));
  if (!sync::store_rows::put_setting(db, drive, kTransferSlotsKey,
                                     encode_slots(settings.upload_slots, settings.download_slots),
                                     std::nullopt, now)) {
    return std::unexpected(DriveError::internal("settings:slots"));
  }
  return tx.commit();
}

}  // namespace tamblorix::app::handlers::settings
