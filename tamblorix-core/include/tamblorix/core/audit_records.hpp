#pragma once

// Catalogue rows of the audit_events table, the drive's hash-chained audit log. Each function
// runs one statement on the caller's connection and opens no transaction: module `audit` chains
// and checks the rows, these only move them. Rows keep their texts as stored, so verification
// hashes exactly what is on disk.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// The own identifier of an audit_events row.
using AuditEventId = contracts::ids::Id<struct AuditEventIdTag>;

struct AuditRow {
  AuditEventId id{};
  contracts::ids::DriveId drive_id{};
  std::string event_type{};
  std::string severity{};
  std::optional<contracts::ids::DeviceId> device_id{};
  std::optional<contracts::ids::NodeId> node_id{};
  std::optional<contracts::ids::ShareId> share_id{};
  std::string summary{};
  std::optional<Bytes> details_encrypted{};    // sealed byte form: nonce, ciphertext, tag
  std::optional<Bytes> previous_event_hash{};  // absent only for a drive's first row
  Bytes event_hash{};                          // 32 bytes when written by `audit::append`
  std::int64_t created_at = 0;

  friend bool operator==(const AuditRow&, const AuditRow&) = default;
};

// The event_hash of the drive's last row by insertion order (rowid), not by time; empty for a
// drive without rows.
[[nodiscard]] Result<std::optional<Bytes>> last_audit_hash(Db& db,
                                                           const contracts::ids::DriveId& drive_id);
// SQLite's plan for `last_audit_hash`, one step per row: every event appended runs it.
[[nodiscard]] Result<std::vector<std::string>> last_audit_hash_plan(
    Db& db, const contracts::ids::DriveId& drive_id);

[[nodiscard]] Result<void> insert_audit_event(Db& db, const AuditRow& row);

// Every row of the drive, oldest first by rowid. One row that does not decode (an id column
// that is no UUID, a NULL where a value is required) fails the whole listing.
[[nodiscard]] Result<std::vector<AuditRow>> list_audit_events(
    Db& db, const contracts::ids::DriveId& drive_id);

// How many rows of the drive have this event type.
[[nodiscard]] Result<std::uint64_t> count_audit_events(Db& db,
                                                       const contracts::ids::DriveId& drive_id,
                                                       std::string_view event_type);

}  // namespace tamblorix::core::db
