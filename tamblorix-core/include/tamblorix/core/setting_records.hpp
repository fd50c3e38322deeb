#pragma once

// Catalogue rows of drive_settings: one value per drive and key, as JSON text, as sealed bytes,
// or both. Each function runs one statement and opens no transaction: callers that need several
// statements to land together run them inside their own. What a key's value means is its
// writer's business; these functions neither parse nor check it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

struct SettingValue {
  std::optional<std::string> value_json{};
  std::optional<Bytes> value_encrypted{};

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// A key with its JSON text, for readers of every key under a prefix.
struct SettingJson {
  std::string key{};
  std::optional<std::string> value_json{};

  friend bool operator==(const SettingJson&, const SettingJson&) = default;
};

// Empty when the drive has no such key.
[[nodiscard]] Result<std::optional<SettingValue>> get_setting(
    Db& db, const contracts::ids::DriveId& drive_id, std::string_view key);
// Whether the drive has the key, whatever its values (also both NULL).
[[nodiscard]] Result<bool> has_setting(Db& db, const contracts::ids::DriveId& drive_id,
                                       std::string_view key);
// Inserts or replaces the key. Both value columns are written, so giving only one of them
// clears the other.
[[nodiscard]] Result<void> put_setting(Db& db, const contracts::ids::DriveId& drive_id,
                                       std::string_view key,
                                       const std::optional<std::string>& value_json,
                                       const std::optional<Bytes>& value_encrypted,
                                       std::int64_t updated_at);
// A missing key is no error.
[[nodiscard]] Result<void> delete_setting(Db& db, const contracts::ids::DriveId& drive_id,
                                          std::string_view key);
// The drive's keys that start with `prefix` (compared character by character, so a prefix that
// ends inside a multi-byte character matches nothing), ordered by key, byte by byte. Only the
// JSON text is read: a sealed value of any storage class does not fail the list.
[[nodiscard]] Result<std::vector<SettingJson>> list_settings_with_prefix(
    Db& db, const contracts::ids::DriveId& drive_id, std::string_view prefix);

}  // namespace tamblorix::core::db
