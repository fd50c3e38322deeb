/*
 * Reads and writes drive_settings, which holds one row per drive and key with a JSON column and an
 * encrypted column, either of which may be NULL. put_setting writes both columns together and
 * get_setting returns both. Encrypted bytes pass through as they are; nothing here encrypts or
 * decrypts.
 */
#include "tamblorix/core/setting_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {

using contracts::ids::DriveId;

Result<std::optional<SettingValue>> get_setting(Db& db, const DriveId& drive_id,
                                                std::string_view key) {
  // No row gives an empty optional, while a row with both columns NULL gives a SettingValue with
  // two empty members.
  return db.query_optional(
      "SELECT value_json, value_encrypted FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
      [](const Row& row) -> Result<SettingValue> {
        SettingValue out;
        out.value_json = TRY(row.get<std::optional<std::string>>(0));
        out.value_encrypted = TRY(row.get<std::optional<Bytes>>(1));
        return out;
      },
      drive_id, key);
}

Result<bool> has_setting(Db& db, const DriveId& drive_id, std::string_view key) {
  const auto found = TRY(db.query_optional(
      "SELECT 1 FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
      [](const Row&) -> Result<bool> { return true; }, drive_id, key));
  return found.has_value();
}

Result<void> put_setting(Db& db, const DriveId& drive_id, std::string_view key,
                         const std::optional<std::string>& value_json,
                         const std::optional<Bytes>& value_encrypted, std::int64_t updated_at) {
  // Both columns are replaced, so storing only value_encrypted over a row that had value_json
  // leaves value_json NULL.
  return change(db,
                "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, "
                "updated_at) VALUES (?1,?2,?3,?4,?5) ON CONFLICT(drive_id, key) DO UPDATE SET "
                "value_json = excluded.value_json, value_encrypted = excluded.value_encrypted, "
                "updated_at = excluded.updated_at",
                drive_id, key, value_json, value_encrypted, updated_at);
}

Result<void> delete_setting(Db& db, const DriveId& drive_id, std::string_view key) {
  return change(db, "DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2", drive_id, key);
}

// Compares text instead of using LIKE, where _ and % are wildcards and ASCII case is ignored:
// "ui_" finds "ui_font" but not "uixfont" or "UI_font". A setting stored only encrypted is listed
// too, with value_json empty.
Result<std::vector<SettingJson>> list_settings_with_prefix(Db& db, const DriveId& drive_id,
                                                           std::string_view prefix) {
  // substr and length both count characters of the text, so they agree for any prefix.
  return db.query_all(
      "SELECT key, value_json FROM drive_settings WHERE drive_id = ?1 AND "
      "substr(key, 1, length(?2)) = ?2 ORDER BY key",
      [](const Row& row) -> Result<SettingJson> {
        SettingJson out;
        out.key = TRY(row.get<std::string>(0));
        out.value_json = TRY(row.get<std::optional<std::string>>(1));
        return out;
      },
      drive_id, prefix);
}

}  // namespace tamblorix::core::db
