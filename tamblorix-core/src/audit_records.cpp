/*
 * Reads and writes the `audit_events` table. Order is by rowid throughout: `last_audit_hash` takes
 * the newest row as the link for the next insert, and `list_audit_events` returns the rows oldest
 * first, the order in which the chain is checked. Nothing here computes or verifies a hash.
 */
#include "tamblorix/core/audit_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;

// The order is shared by the SELECT, the INSERT's values and the indexes in `decode_audit`, which
// count from 0: `created_at` is column 11 but parameter ?12. A new column has to be added in all
// three places.
#define AUDIT_COLUMNS                                                           \
  "id, drive_id, event_type, severity, device_id, node_id, share_id, summary, " \
  "details_encrypted, previous_event_hash, event_hash, created_at"

// Fails on the first column whose stored type or text does not decode, so no half-filled row gets
// out.
Result<AuditRow> decode_audit(const Row& r) {
  AuditRow row;
  row.id = TRY(r.get<AuditEventId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.event_type = TRY(r.get<std::string>(2));
  row.severity = TRY(r.get<std::string>(3));
  row.device_id = TRY(r.get<std::optional<DeviceId>>(4));
  row.node_id = TRY(r.get<std::optional<NodeId>>(5));
  row.share_id = TRY(r.get<std::optional<ShareId>>(6));
  row.summary = TRY(r.get<std::string>(7));
  row.details_encrypted = TRY(r.get<std::optional<Bytes>>(8));
  row.previous_event_hash = TRY(r.get<std::optional<Bytes>>(9));
  row.event_hash = TRY(r.get<Bytes>(10));
  row.created_at = TRY(r.get<std::int64_t>(11));
  return row;
}

}  // namespace

// Ordered by rowid because `created_at` has whole seconds, and two events in the same second would
// have no fixed order. A macro, so that the query and its plan below use the same text.
#define LAST_HASH \
  "SELECT event_hash FROM audit_events WHERE drive_id = ?1 ORDER BY rowid DESC LIMIT 1"

// Empty when the drive has no events yet.
Result<std::optional<Bytes>> last_audit_hash(Db& db, const DriveId& drive_id) {
  return db.query_optional(LAST_HASH, column<Bytes>(0), drive_id);
}

// Column 3 of EXPLAIN QUERY PLAN is the readable detail, which tells whether an index is used or
// the table is scanned.
Result<std::vector<std::string>> last_audit_hash_plan(Db& db, const DriveId& drive_id) {
  return db.query_all("EXPLAIN QUERY PLAN " LAST_HASH, column<std::string>(3), drive_id);
}

// Stores the row as given; the previous hash and the row's own hash must already be set.
Result<void> insert_audit_event(Db& db, const AuditRow& r) {
  return change(db,
                "INSERT INTO audit_events (" AUDIT_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)",
                r.id, r.drive_id, r.event_type, r.severity, r.device_id, r.node_id, r.share_id,
                r.summary, r.details_encrypted, r.previous_event_hash, r.event_hash, r.created_at);
}

Result<std::vector<AuditRow>> list_audit_events(Db& db, const DriveId& drive_id) {
  return db.query_all("SELECT " AUDIT_COLUMNS
                      " FROM audit_events WHERE drive_id = ?1 ORDER BY rowid",
                      decode_audit, drive_id);
}

Result<std::uint64_t> count_audit_events(Db& db, const DriveId& drive_id,
                                         std::string_view event_type) {
  // COUNT(*) gives one row even when nothing matches, so `query_one` fits, and the count is never
  // negative, so the cast below is exact.
  const auto count =
      TRY(db.query_one("SELECT COUNT(*) FROM audit_events WHERE drive_id = ?1 AND event_type = ?2",
                       column<std::int64_t>(0), drive_id, event_type));
  return static_cast<std::uint64_t>(count);
}

}  // namespace tamblorix::core::db
